import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import type { DayItem } from '../../shared/api';
import { freshPage } from '../../shared/testing/fakes';
import { projectEvents } from './ActivitySection';

import {
  MoveSender,
  cellId,
  columnColour,
  dragOver,
  dropMove,
  isProgressColumn,
  keyDrop,
  keyStep,
  localColumns,
  type TaskMove,
} from './board';

const task = (text: string) => ({ text, done: false, assignee: null, tags: [], priority: null, due: null, links: [] });
const board = () =>
  localColumns([
    { title: 'To do', tasks: [task('a'), task('b'), task('c')] },
    { title: 'In progress', tasks: [task('d')] },
    { title: 'Done', tasks: [] },
  ]);

describe('board drag and drop', () => {
  it('sends nothing for a drop on its own place, or with no target', () => {
    const local = board();
    const a = cellId('To do', 0);
    expect(dropMove(local, a, { kind: 'card', id: a }).move).toBeNull();
    expect(dropMove(local, a, null).move).toBeNull();
  });

  it('puts a card dropped on an empty column at index 0', () => {
    const b = cellId('To do', 1);
    const over = dragOver(board(), b, { kind: 'column', title: 'Done' }, false);
    expect(over[2].cells).toEqual([b]);
    expect(dropMove(over, b, { kind: 'column', title: 'Done' }).move).toEqual({
      fromColumn: 'To do',
      fromIndex: 1,
      toColumn: 'Done',
      toIndex: 0,
    });
  });

  it('reorders within a column to the target card and places before or after a card of another column', () => {
    const a = cellId('To do', 0);
    expect(dropMove(board(), a, { kind: 'card', id: cellId('To do', 2) }).move).toEqual({
      fromColumn: 'To do',
      fromIndex: 0,
      toColumn: 'To do',
      toIndex: 2,
    });
    const d = cellId('In progress', 0);
    expect(dragOver(board(), d, { kind: 'card', id: cellId('To do', 1) }, false)[0].cells).toEqual([
      cellId('To do', 0),
      d,
      cellId('To do', 1),
      cellId('To do', 2),
    ]);
    expect(dragOver(board(), d, { kind: 'card', id: cellId('To do', 1) }, true)[0].cells).toEqual([
      cellId('To do', 0),
      cellId('To do', 1),
      d,
      cellId('To do', 2),
    ]);
  });

  it('moves by keys and drops where the local copy holds the card', () => {
    const a = cellId('To do', 0);
    let local = keyStep(board(), a, 'ArrowRight');
    expect(local[1].cells).toEqual([a, cellId('In progress', 0)]);
    local = keyStep(local, a, 'ArrowDown');
    expect(keyDrop(local, a)).toEqual({ fromColumn: 'To do', fromIndex: 0, toColumn: 'In progress', toIndex: 1 });
    local = keyStep(keyStep(local, a, 'ArrowUp'), a, 'ArrowLeft');
    expect(keyDrop(local, a)).toBeNull();
  });

  it('ignores a second drop while a move is being sent', async () => {
    const sent: TaskMove[] = [];
    let release = () => {};
    const sender = new MoveSender((move) => {
      sent.push(move);
      return new Promise((done) => {
        release = done;
      });
    });
    const move = { fromColumn: 'To do', fromIndex: 0, toColumn: 'Done', toIndex: 0 };
    const first = sender.send(move);
    expect(await sender.send(move)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(sent).toHaveLength(1);
  });
});

describe('board columns', () => {
  it('counts and colours Polish progress columns like English ones', () => {
    for (const title of ['In progress', 'Doing', 'W trakcie', 'W toku', 'w realizacji']) {
      expect(isProgressColumn(title)).toBe(true);
      expect(columnColour(title)).toBe('var(--accent)');
    }
    for (const title of ['Do zrobienia', 'To do', 'Do review', 'Zrobione']) expect(isProgressColumn(title)).toBe(false);
    expect(columnColour('Zrobione')).toBe(columnColour('Done'));
  });
});

describe('project events', () => {
  it('keeps the items of the project, newest first', () => {
    const item = (key: string, path: string, ts: number | null) =>
      ({ key, project_path: path, ts }) as unknown as DayItem;
    const items = [
      item('a', '/w/P/_project.md', 10),
      item('b', '/w/Q/_project.md', 30),
      item('c', '/w/P/_project.md/', 20),
      item('d', '/w/P/_project.md', null),
    ];
    expect(projectEvents(items, '/w/P/_project.md').map((e) => e.key)).toEqual(['c', 'a', 'd']);
  });
});

// The indexer's fixed Polish reasons read in the page's language; other
// reasons stand as they are.
describe('skip reasons', () => {
  it.each([
    [
      'render eksportu — .md jest źródłem (poza indeksem wiedzy)',
      'An export of its Markdown note, which is indexed instead',
    ],
    ['plik za duży: 70 MiB (limit 64 MiB) — pominięty', 'Too large: 70 MiB (the limit is 64 MiB)'],
    ['nieobsługiwany typ: xlsx', 'A file type the index does not read: xlsx'],
    [
      'mervoline_managed: config file excluded from index',
      'A configuration file of the program, kept out of the index',
    ],
    ['pandoc: exit 2', 'pandoc: exit 2'],
    ['', ''],
  ])('%s', async (reason, english) => {
    freshPage('en');
    expect((await import('./project')).skipReasonText(reason)).toBe(english);
  });

  // Every fixed reason the indexer writes, with its blanks filled in.
  it('covers each reason the indexer writes', async () => {
    const source = (name: string) => readFileSync(new URL(`../../../../src/index/${name}`, import.meta.url), 'utf8');
    const written = [
      ...source('extract.cpp').matchAll(/ExtractOutcome::skip\((?:fmt::format\()?"([^"]+)"/g),
      ...source('ingest.h').matchAll(/Reason =\s*"([^"]+)"/g),
      ...source('ingest.cpp').matchAll(/return fmt::format\("(plik za duży[^"]+)"/g),
    ].map((found) => found[1].replace(/\{\}/g, '7'));
    expect(written).toContain('brak rozszerzenia');
    freshPage('en');
    const english = await import('./project');
    expect(written.filter((reason) => english.skipReasonText(reason) === reason)).toEqual([]);
  });

  it('has no Polish reason left on an English page, nor English on a Polish one', async () => {
    freshPage('pl');
    const polish = await import('./project');
    expect(polish.skipReasonText('mervoline_managed: config file excluded from index')).toBe(
      'plik konfiguracji programu, poza indeksem',
    );
    expect(polish.skipReasonText('plik za duży: 70 MiB (limit 64 MiB) — pominięty')).toBe(
      'za duży: 70 MiB (limit to 64 MiB)',
    );
  });
});
