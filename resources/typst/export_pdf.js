#!/usr/bin/env node
// The PDF export's compiler driver: one Typst document per run.
//
// Reads one JSON object from standard input: {"source": <Typst text>,
// "root": <the document's folder>, "scratch": <an empty private folder>}.
// Builds a document world of its own: the source in memory as main.typ,
// the scratch folder as the compiler's root (the caller made it and
// removes it, whatever becomes of this process; without one a private
// folder is made and removed here), the nine font faces of this folder's
// font packages, and, for every "#image" path of the source, the file it
// names when that file lies inside the document's folder with links
// resolved. Then it compiles and renders every page to PDF.
//
// Answers on standard output: the PDF bytes with exit code 0, or an error
// text beginning "Typst compile: " or "Typst pdf: " with exit code 3. Paths
// in the compiler's messages are the document's own (as its images name
// them), never the scratch folder's; every image that cannot be read is
// reported, not only the first one the compiler stopped at.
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

// The "#image" calls of the generated source: each path unescaped, with
// the offset of its string literal.
function imageCalls(source) {
  const out = [];
  const re = /#image\("((?:[^"\\]|\\.)*)"\)/g;
  let m;
  while ((m = re.exec(source)) !== null) {
    out.push({ path: m[1].replace(/\\(["\\])/g, '$1'), at: m.index + '#image('.length });
  }
  return out;
}

function within(root, p) {
  return p === root || p.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

// The image path relative to the compiler's root, or null when it leaves it.
function relative(p) {
  const rel = path.posix.normalize(p.startsWith('/') ? p.slice(1) : p);
  return rel === '..' || rel.startsWith('../') ? null : rel;
}

// Maps every image path that names a regular file inside the document's
// folder (links resolved) into the compiler's private root. Anything else
// stays absent, so the compiler reports it; the answer lists those images
// with the reason, first call of each path only.
function mapImages(compiler, calls, docRoot, shadowRoot) {
  const bad = [];
  const seen = new Set();
  let realRoot = null;
  try { realRoot = fs.realpathSync(docRoot); } catch { realRoot = null; }
  for (const call of calls) {
    if (seen.has(call.path)) continue;
    seen.add(call.path);
    const rel = relative(call.path);
    const fail = (why) => bad.push({ ...call, why });
    if (rel === null) { fail(`file lies outside the document's folder (${call.path})`); continue; }
    let real;
    try { real = fs.realpathSync(path.join(realRoot === null ? docRoot : realRoot, rel)); } catch {
      fail(`file not found (searched at ${call.path})`);
      continue;
    }
    if (realRoot === null || !within(realRoot, real)) {
      fail(`file lies outside the document's folder (${call.path})`);
      continue;
    }
    let st;
    try { st = fs.statSync(real); } catch { fail(`file not found (searched at ${call.path})`); continue; }
    if (!st.isFile()) { fail(`not a file (${call.path})`); continue; }
    if (st.size > MAX_FILE) { fail(`file is too large (${call.path})`); continue; }
    compiler.mapShadow(path.join(shadowRoot, rel), fs.readFileSync(real));
  }
  return bad;
}

// Text with the compiler's private root replaced by the document's own
// image paths (and anything else of the root by the document's folder).
function ownPaths(text, calls, shadowRoot, docRoot) {
  const named = new Map();
  for (const call of calls) {
    const rel = relative(call.path);
    if (rel !== null) named.set(path.join(shadowRoot, rel), call.path);
  }
  for (const key of [...named.keys()].sort((a, b) => b.length - a.length)) {
    text = text.split(key).join(named.get(key));
  }
  return text.split(shadowRoot).join(docRoot);
}

function lineAt(source, offset) {
  let line = 1;
  let col = 1;
  for (let i = 0; i < offset; i++) {
    if (source.charCodeAt(i) === 10) { line++; col = 1; } else { col++; }
  }
  return `${line}:${col}`;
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

// The compiler's messages in the document's paths, then every unreadable
// image they do not name already.
function report(compiler, error, source, calls, bad, shadowRoot, docRoot) {
  let text = error ? ownPaths(dump(compiler, error, source), calls, shadowRoot, docRoot) : 'no document';
  for (const b of bad) {
    const literal = `"${b.path}"`;
    if (text.includes(`(searched at ${b.path})`) || text.includes(`: ${literal}`)) continue;
    text += `\nerror: ${b.why}\n  at main.typ:${lineAt(source, b.at)}: ${literal}`;
  }
  return text;
}

// The catalog's "/Suspects false" blanked out, byte for byte (the xref
// offsets stay right). False is the entry's default, and Debian's poppler
// reads an explicit false as a wrong type and warns on every PDF.
function withoutSuspectsFalse(pdf) {
  const bytes = Buffer.from(pdf);
  const catalog = bytes.indexOf('/Type /Catalog');
  if (catalog < 0) return bytes;
  const end = bytes.indexOf('endobj', catalog);
  const mark = bytes.indexOf('/MarkInfo', catalog);
  if (mark < 0 || (end >= 0 && mark > end)) return bytes;
  const entry = bytes.indexOf('/Suspects false', mark);
  if (entry < 0 || (end >= 0 && entry > end)) return bytes;
  bytes.fill(0x20, entry, entry + '/Suspects false'.length);
  return bytes;
}

function answer(code, bytes) {
  process.stdout.write(bytes, () => process.exit(code));
}

function main() {
  const input = JSON.parse(fs.readFileSync(0, 'utf8'));
  const source = String(input.source);
  const docRoot = String(input.root);
  const own = !input.scratch;
  const shadowRoot = own ? fs.mkdtempSync(path.join(os.tmpdir(), 'mvl-typst-')) : String(input.scratch);
  try {
    const compiler = NodeCompiler.create({ workspace: shadowRoot, fontArgs: [{ fontBlobs: fontBlobs() }] });
    const calls = imageCalls(source);
    const bad = mapImages(compiler, calls, docRoot, shadowRoot);
    const mainPath = path.join(shadowRoot, 'main.typ');
    compiler.addSource(mainPath, source);
    const compiled = compiler.compile({ mainFilePath: mainPath });
    const error = compiled.takeError();
    if (error || !compiled.result) {
      return answer(3, 'Typst compile: ' + report(compiler, error, source, calls, bad, shadowRoot, docRoot));
    }
    let pdf;
    try {
      pdf = compiler.pdf(compiled.result, { creationTimestamp: Math.floor(Date.now() / 1000) });
    } catch (e) {
      const why = e && e.message ? e.message : String(e);
      return answer(3, 'Typst pdf: ' + ownPaths(why, calls, shadowRoot, docRoot));
    }
    return answer(0, withoutSuspectsFalse(pdf));
  } finally {
    if (own) fs.rmSync(shadowRoot, { recursive: true, force: true });
  }
}

main();
