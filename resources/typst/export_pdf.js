#!/usr/bin/env node
// The PDF export's compiler driver: one Typst document per run.
//
// Reads one JSON object from standard input: {"source": <Typst text>,
// "root": <the document's folder>}. Builds a document world of its own:
// the source in memory as main.typ, an empty private folder as the
// compiler's root, the nine font faces of this folder's font packages, and, for every "#image" path of the source, the
// file it names when that file lies inside the document's folder with
// links resolved. Then it compiles and renders every page to PDF.
//
// Answers on standard output: the PDF bytes with exit code 0, or an error
// text beginning "Typst compile: " or "Typst pdf: " with exit code 3.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const here = __dirname;
const modules = path.join(here, 'node_modules');
const { NodeCompiler } = require(path.join(modules, '@myriaddreamin/typst-ts-node-compiler'));

// The nine faces, in order: TrueType files of the pinned font packages.
const FACES = [
  ['inter', 'Inter', '400Regular'],
  ['inter', 'Inter', '700Bold'],
  ['inter', 'Inter', '400Regular_Italic'],
  ['inter', 'Inter', '700Bold_Italic'],
  ['source-serif-4', 'SourceSerif4', '400Regular'],
  ['source-serif-4', 'SourceSerif4', '700Bold'],
  ['source-serif-4', 'SourceSerif4', '400Regular_Italic'],
  ['jetbrains-mono', 'JetBrainsMono', '400Regular'],
  ['jetbrains-mono', 'JetBrainsMono', '700Bold'],
];
const MAX_FILE = 64 * 1024 * 1024;

function fontBlobs() {
  return FACES.map(([pkg, stem, style]) =>
    fs.readFileSync(path.join(modules, '@expo-google-fonts', pkg, style, `${stem}_${style}.ttf`)));
}

// The paths of the "#image" calls of the generated source, unescaped.
function imagePaths(source) {
  const out = new Set();
  const re = /#image\("((?:[^"\\]|\\.)*)"\)/g;
  let m;
  while ((m = re.exec(source)) !== null) out.add(m[1].replace(/\\(["\\])/g, '$1'));
  return [...out];
}

function within(root, p) {
  return p === root || p.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

// Maps every image path that names a regular file inside the document's
// folder (links resolved) into the compiler's private root. Anything else
// stays absent, so the compiler reports it.
function mapImages(compiler, source, docRoot, shadowRoot) {
  let realRoot;
  try { realRoot = fs.realpathSync(docRoot); } catch { return; }
  for (const p of imagePaths(source)) {
    const rel = path.posix.normalize(p.startsWith('/') ? p.slice(1) : p);
    if (rel === '..' || rel.startsWith('../')) continue;
    let real;
    try { real = fs.realpathSync(path.join(realRoot, rel)); } catch { continue; }
    if (!within(realRoot, real)) continue;
    let st;
    try { st = fs.statSync(real); } catch { continue; }
    if (!st.isFile() || st.size > MAX_FILE) continue;
    compiler.mapShadow(path.join(shadowRoot, rel), fs.readFileSync(real));
  }
}

function dump(compiler, error, source) {
  let diags;
  try { diags = compiler.fetchDiagnostics(error); } catch { diags = error.shortDiagnostics; }
  const lines = source.split('\n');
  const out = [];
  for (const d of diags || []) {
    const severity = d.severity === 1 || d.severity === 'error' ? 'error' : String(d.severity);
    let text = `${severity}: ${d.message}`;
    if (d.range) {
      const { start, end } = d.range;
      const file = d.path ? path.basename(d.path) : 'main.typ';
      text += `\n  at ${file}:${start.line + 1}:${start.character + 1}`;
      const line = lines[start.line];
      if (line !== undefined && file === 'main.typ') {
        const stop = end.line === start.line ? end.character : line.length;
        text += `: ${line.slice(start.character, stop)}`;
      }
    }
    if (Array.isArray(d.trace)) for (const t of d.trace) text += `\n  trace: ${JSON.stringify(t)}`;
    if (Array.isArray(d.hints)) for (const h of d.hints) text += `\n  hint: ${h}`;
    out.push(text);
  }
  return out.length ? out.join('\n') : String(error.kind || 'unknown error');
}

function answer(code, bytes) {
  process.stdout.write(bytes, () => process.exit(code));
}

function main() {
  const input = JSON.parse(fs.readFileSync(0, 'utf8'));
  const source = String(input.source);
  const shadowRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'mvl-typst-'));
  try {
    const compiler = NodeCompiler.create({ workspace: shadowRoot, fontArgs: [{ fontBlobs: fontBlobs() }] });
    mapImages(compiler, source, String(input.root), shadowRoot);
    const mainPath = path.join(shadowRoot, 'main.typ');
    compiler.addSource(mainPath, source);
    const compiled = compiler.compile({ mainFilePath: mainPath });
    const error = compiled.takeError();
    if (error || !compiled.result) {
      return answer(3, 'Typst compile: ' + (error ? dump(compiler, error, source) : 'no document'));
    }
    let pdf;
    try {
      pdf = compiler.pdf(compiled.result, { creationTimestamp: Math.floor(Date.now() / 1000) });
    } catch (e) {
      return answer(3, 'Typst pdf: ' + (e && e.message ? e.message : String(e)));
    }
    return answer(0, pdf);
  } finally {
    fs.rmSync(shadowRoot, { recursive: true, force: true });
  }
}

main();
