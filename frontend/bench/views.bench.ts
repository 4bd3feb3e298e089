// Benchmarks of the dashboard views' own work on real prose: the version
// difference of a 2,000-line file, the paragraph split the editor's gutter
// runs on every change of a 5,000-line document, and the link resolution of
// a project view over 2,000 files. The prose is the text of the Polish and
// English manual pages Debian installs (manpages-pl, manpages).
//
//   cd frontend && npx vitest bench --run bench/

import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { bench, describe } from 'vitest';

import { lineDiff } from '../src/shared/diff';
import { splitParagraphs } from '../src/dashboard/document-editor/paragraphs';
import { resolveLink } from '../src/dashboard/shell/links';

// Plain lines of manual pages: macros dropped, font escapes removed,
// paragraph breaks kept as blank lines.
function proseLines(count: number): string[] {
  const lines: string[] = [];
  for (const dir of ['/usr/share/man/pl/man1', '/usr/share/man/man1']) {
    let names: string[];
    try {
      names = readdirSync(dir)
        .filter((name) => name.endsWith('.gz'))
        .sort();
    } catch {
      continue;
    }
    for (const name of names) {
      const text = gunzipSync(readFileSync(join(dir, name))).toString('utf8');
      for (const raw of text.split('\n')) {
        if (raw.startsWith('.PP') || raw.startsWith('.SH')) lines.push('');
        if (raw.startsWith('.') || raw.startsWith("'")) continue;
        const line = raw
          .replace(/\\f[BIRP]/g, '')
          .replace(/\\\(.{2}|\\[-&e]/g, '')
          .trim();
        if (line !== '') lines.push(line);
        if (lines.length >= count) return lines;
      }
    }
  }
  if (lines.length < count) throw new Error('the manual pages give too little text');
  return lines;
}

const base = proseLines(5000);
const old2000 = base.slice(0, 2000);
// Every 20th line edited, every 50th removed, a new line after every 70th.
const new2000 = old2000.flatMap((line, i) => {
  if (i % 50 === 0) return [];
  const out = [i % 20 === 0 ? `${line} (poprawione)` : line];
  if (i % 70 === 0) out.push('Nowy akapit dopisany w tej wersji.');
  return out;
});
const oldText = old2000.join('\n');
const newText = new2000.join('\n');
const doc5000 = base.join('\n');

const files = Array.from({ length: 2000 }, (_, i) => {
  const group = ['notes', 'deliverables', 'sources', 'inbox', ''][i % 5];
  const name = `${
    base[i]
      .split(/\s+/)
      .slice(0, 3)
      .join('-')
      .toLowerCase()
      .replace(/[^\p{L}\p{N}-]/gu, '') || 'plik'
  }-${i}.md`;
  return { name, path: `/w/P/${group ? `${group}/` : ''}${name}`, group: group || 'root' };
});
const targets = files.filter((_, i) => i % 40 === 0).map((file) => file.name.replace(/\.md$/, ''));

describe('dashboard views', () => {
  bench('version diff, 2,000 lines', () => {
    lineDiff(oldText, newText);
  });
  bench('paragraph split, 5,000 lines (per editor change)', () => {
    splitParagraphs(doc5000);
  });
  bench('50 links resolved among 2,000 project files', () => {
    for (const target of targets) resolveLink(files, target);
  });
});
