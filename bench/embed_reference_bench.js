// Tokenization throughput of the reference tokenizer package, measured
// inside node (start-up and loading are not counted). Driven by
// embed_bench, which runs it once with the package limited to one thread
// and once with its default thread pool.
//
//   node embed_reference_bench.js <corpus.json> <runs> <batch> encode|batch-only <tokenizer.json>...
//
// For each tokenizer: one untimed pass to warm up, then `runs` timed passes
// of encodeBatch over the corpus in batches of `batch` texts, then (with
// "encode") half as many timed passes, rounded up, of encode: one awaited
// call per text, each going through the package's worker queue. Texts are
// encoded without special tokens.
// The timings cover the encoding only; the ids are read afterwards, into a
// checksum that embed_bench compares with its own.
//
// Prints one JSON line per tokenizer:
//   {"file", "texts", "bytes", "load_seconds" (Tokenizer.fromFile), "ids",
//    "checksum", "batch_seconds": [...], "encode_seconds": [...]}
// The package is tools/npm/node_modules/tokenizers of the checkout, or the
// one MVL_TOKENIZERS_MODULE names.
'use strict';

const fs = require('fs');
const path = require('path');

const [corpusFile, runsText, batchText, mode, ...tokenizerFiles] = process.argv.slice(2);
const runs = Number(runsText);
const batch = Number(batchText);
if (!corpusFile || !(runs >= 1) || !(batch >= 1) || !['encode', 'batch-only'].includes(mode) || tokenizerFiles.length === 0) {
  process.stderr.write(
    'usage: node embed_reference_bench.js <corpus.json> <runs> <batch> encode|batch-only <tokenizer.json>...\n',
  );
  process.exit(2);
}
const modulePath =
  process.env.MVL_TOKENIZERS_MODULE || path.join(__dirname, '..', 'tools', 'npm', 'node_modules', 'tokenizers');
let tk;
try {
  tk = require(modulePath);
} catch (e) {
  process.stderr.write(`the reference package is missing (${modulePath}): run scripts/install-deps\n`);
  process.exit(3);
}

const options = { addSpecialTokens: false };

function seconds(start) {
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function encodeBatches(tokenizer, texts) {
  const out = [];
  for (let i = 0; i < texts.length; i += batch) {
    const encodings = await tokenizer.encodeBatch(texts.slice(i, i + batch), options);
    for (const e of encodings) out.push(e);
  }
  return out;
}

async function encodeEach(tokenizer, texts) {
  const out = [];
  for (const text of texts) out.push(await tokenizer.encode(text, null, options));
  return out;
}

// FNV-1a over the ids of every text, with 0xFFFFFFFF after each text.
function checksum(encodings) {
  let h = 0x811c9dc5;
  let count = 0;
  const step = (v) => {
    h = Math.imul((h ^ v) >>> 0, 0x01000193) >>> 0;
  };
  for (const e of encodings) {
    for (const id of e.getIds()) {
      step(id);
      ++count;
    }
    step(0xffffffff);
  }
  return { ids: count, checksum: h };
}

async function timed(fn) {
  const start = process.hrtime.bigint();
  const result = await fn();
  return [seconds(start), result];
}

async function main() {
  const texts = JSON.parse(fs.readFileSync(corpusFile, 'utf8'));
  const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, 'utf8'), 0);
  for (const file of tokenizerFiles) {
    const loadStart = process.hrtime.bigint();
    const tokenizer = tk.Tokenizer.fromFile(file);
    const loadSeconds = seconds(loadStart);
    await encodeBatches(tokenizer, texts);
    const batchSeconds = [];
    let last = null;
    for (let r = 0; r < runs; ++r) {
      const [s, encodings] = await timed(() => encodeBatches(tokenizer, texts));
      batchSeconds.push(s);
      last = encodings;
    }
    const sum = checksum(last);
    last = null;
    const encodeSeconds = [];
    if (mode === 'encode')
      for (let r = 0; r < Math.ceil(runs / 2); ++r) encodeSeconds.push((await timed(() => encodeEach(tokenizer, texts)))[0]);
    const line = { file, texts: texts.length, bytes, load_seconds: loadSeconds, ...sum, batch_seconds: batchSeconds, encode_seconds: encodeSeconds };
    process.stdout.write(JSON.stringify(line) + '\n');
  }
}

main().catch((e) => {
  process.stderr.write(`reference bench failed: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
