// Prints the token ids that the reference tokenizer package gives for each
// text of a corpus, as JSON: {"ids": [[...], ...], "tokens": [[...], ...]}.
//
//   node tokenizer_reference.js <tokenizer.json> <corpus.json>
//
// The corpus is a JSON list of texts. Texts are encoded without special
// tokens around them. The package is tools/npm/node_modules/tokenizers of
// the checkout, or the one MVL_TOKENIZERS_MODULE names.
'use strict';

const fs = require('fs');
const path = require('path');

const [tokenizerFile, corpusFile] = process.argv.slice(2);
if (!tokenizerFile || !corpusFile) {
  process.stderr.write('usage: node tokenizer_reference.js <tokenizer.json> <corpus.json>\n');
  process.exit(2);
}
const modulePath =
  process.env.MVL_TOKENIZERS_MODULE || path.join(__dirname, '..', '..', 'tools', 'npm', 'node_modules', 'tokenizers');
let tk;
try {
  tk = require(modulePath);
} catch (e) {
  process.stderr.write(`the reference package is missing (${modulePath}): run scripts/install-deps\n`);
  process.exit(3);
}

async function main() {
  const tokenizer = tk.Tokenizer.fromFile(tokenizerFile);
  const texts = JSON.parse(fs.readFileSync(corpusFile, 'utf8'));
  const ids = [];
  const tokens = [];
  for (const text of texts) {
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: false });
    ids.push(encoding.getIds());
    tokens.push(encoding.getTokens());
  }
  process.stdout.write(JSON.stringify({ ids, tokens }) + '\n');
}

main().catch((e) => {
  process.stderr.write(`reference tokenizer failed: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
