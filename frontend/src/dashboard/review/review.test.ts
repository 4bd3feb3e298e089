import { describe, expect, it } from 'vitest';

import type { TaskBoard } from '../../shared/api/tasks';
import {
  anchorOf,
  chooseVersions,
  daysSinceRequest,
  isMine,
  linkedTask,
  paragraphDiff,
  paragraphsOf,
  projectOf,
  readDocument,
  rowNumbers,
  rowOfAnchor,
  splitFirstLine,
  stampParts,
  wordDiff,
} from './rules';

describe('document', () => {
  it('reads the front matter fields and the body after the block', () => {
    const doc = readDocument('---\nstatus: "review"\nauthor: \'@ana\'\nreviewer: @jan \n---  \nBody\n');
    expect(doc.fields).toEqual({ status: 'review', author: '@ana', reviewer: '@jan' });
    expect(doc.body).toBe('Body\n');
    expect(readDocument('No block\n---\n').body).toBe('No block\n---\n');
  });
  it.each([
    ['/w/P/deliverables/offer.md', '/w/P', 'deliverables/offer.md'],
    ['/w/P/notes/n.md', '/w/P', 'notes/n.md'],
    ['/w/P/plan.md', '/w/P', 'plan.md'],
    ['/w/P/other/x.md', '/w/P/other', 'x.md'],
  ])('places %s in project %s as %s', (path, folder, relative) => {
    expect(projectOf(path)).toEqual({ folder, relative });
  });
  it('compares with the newest version whose body differs', () => {
    const v = (id: string, text: string) => ({ id, ts: 1, author: null, text });
    const current = '---\nstatus: review\n---\nB\n';
    const same = [v('1', '---\nstatus: draft\n---\nB'), v('2', 'B')];
    expect(chooseVersions(current, same).previous).toBeNull();
    const chosen = chooseVersions(current, [v('1', 'B'), v('2', 'A'), v('3', 'Z')]);
    expect(chosen.previous?.id).toBe('2');
    expect(chosen.source?.id).toBe('1');
  });
});

describe('paragraph diff', () => {
  it('marks one changed word inside an otherwise plain paragraph', () => {
    const rows = paragraphDiff(['The grant is due in May.'], ['The grant is due in June.']);
    expect(rows).toEqual([
      {
        text: 'The grant is due in June.',
        kind: 'changed',
        segs: [
          { t: 'same', text: 'The grant is due in ' },
          { t: 'del', text: 'May.' },
          { t: 'ins', text: 'June.' },
        ],
      },
    ]);
  });
  it('keeps consecutive numbers past a removed paragraph', () => {
    const rows = paragraphDiff(paragraphsOf('A\n\nB\n\nC'), paragraphsOf('A\n \nC\n\nD'));
    expect(rows.map((row) => row.kind)).toEqual(['same', 'removed', 'same', 'added']);
    expect(rows[1]).toEqual({ text: '', kind: 'removed', segs: [{ t: 'del', text: 'B' }] });
    expect(rowNumbers(rows)).toEqual([1, null, 2, 3]);
  });
  it('pairs rewritten paragraphs by position', () => {
    const rows = paragraphDiff(['A', 'x1', 'x2', 'B'], ['A', 'y1', 'B']);
    expect(rows.map((row) => row.kind)).toEqual(['same', 'changed', 'removed', 'same']);
  });
  it('gives one deletion and one insertion past the token cap', () => {
    const long = (word: string) => Array.from({ length: 501 }, (_, i) => `${word}${i}`).join(' ');
    expect(wordDiff(long('a'), long('b')).map((seg) => seg.t)).toEqual(['del', 'ins']);
    const within = Array.from({ length: 499 }, (_, i) => `a${i} `).join('');
    expect(wordDiff(within, `${within}z`).map((seg) => seg.t)).toEqual(['same', 'ins']);
  });
  it('shows every paragraph unchanged without a previous version', () => {
    expect(paragraphDiff(null, ['A']).map((row) => row.kind)).toEqual(['same']);
  });
});

describe('headings', () => {
  it('draws a heading directly followed by its text as a heading and a paragraph', () => {
    const [row] = paragraphDiff(
      ['## Finanse\nPrzychody wzrosły o 18 procent.'],
      ['## Finanse\nPrzychody wzrosły o 21 procent.'],
    );
    const { first, rest } = splitFirstLine(row!.segs);
    expect(first).toEqual([{ t: 'same', text: '## Finanse' }]);
    expect(rest.map((seg) => seg.text).join('|')).toBe('Przychody wzrosły o |18 |21 |procent.');
  });
});

describe('anchors', () => {
  it('ties a note to the first paragraph its anchor matches, or to the whole file', () => {
    const rows = paragraphDiff(null, ['## The **plan**', '- Call [[notes/jan|Jan]] about `x`']);
    expect(anchorOf(rows[1]!.text)).toBe('Call Jan about x');
    expect(rowOfAnchor(rows, 'Call Jan')).toBe(1);
    expect(rowOfAnchor(rows, 'The plan')).toBe(0);
    expect(rowOfAnchor(rows, 'edited away')).toBe(-1);
    expect(rowOfAnchor(rows, '  ')).toBe(-1);
    expect([...anchorOf('x'.repeat(300))]).toHaveLength(120);
  });
});

describe('people and dates', () => {
  const me = { name: 'Anna Nowak', email: 'anna@firma.pl' };
  it.each([
    ['@Anna Nowak', true],
    ['anna@firma.pl', true],
    ['@anna', true],
    ['Jan', false],
    ['', false],
  ])('author %j is mine: %s', (author, mine) => {
    expect(isMine(author, me)).toBe(mine);
  });
  it('counts whole days since the request', () => {
    const today = new Date(2026, 11, 27, 15, 30);
    expect(daysSinceRequest('2026-12-27T08:00', today)).toBe(0);
    expect(daysSinceRequest('2026-12-26', today)).toBe(1);
    expect(daysSinceRequest('2026-12-20', today)).toBe(7);
    expect(daysSinceRequest('2026-02-30', today)).toBeNull();
    expect(daysSinceRequest('soon', today)).toBeNull();
  });
  it('stamps a decision with its day and the first name in capitals', () => {
    expect(stampParts('Accepted', new Date(2026, 2, 5).getTime(), me)).toEqual(['Accepted', '05.03', 'ANNA']);
  });
});

describe('linked task', () => {
  const board: TaskBoard = {
    columns: [
      {
        title: 'To do',
        tasks: [
          {
            done: true,
            text: 'old',
            assignee: null,
            tags: [],
            priority: null,
            due: null,
            links: ['deliverables/offer'],
          },
        ],
      },
      {
        title: 'In progress',
        tasks: [
          { done: false, text: 'other', assignee: null, tags: [], priority: null, due: null, links: ['plan'] },
          {
            done: false,
            text: 'send the offer',
            assignee: null,
            tags: [],
            priority: null,
            due: null,
            links: ['deliverables/Offer.md'],
          },
        ],
      },
      {
        title: '✅ Done',
        tasks: [{ done: true, text: 'x', assignee: null, tags: [], priority: null, due: null, links: [] }],
      },
    ],
  };
  it('finds the first open task linking to the document and its place in the Done column', () => {
    expect(linkedTask(board, 'deliverables/offer.md')).toEqual({
      column: 'In progress',
      index: 1,
      text: 'send the offer',
      doneColumn: '✅ Done',
      doneIndex: 1,
    });
    expect(linkedTask({ columns: board.columns.slice(0, 2) }, 'deliverables/offer.md')).toBeNull();
  });

  it('names a task whose link stands inside its sentence in the words the board shows', () => {
    const inSentence = {
      columns: [
        {
          title: 'W toku',
          tasks: [
            {
              ...board.columns[0]!.tasks[0]!,
              done: false,
              text: 'poprawić wykres darowizn w',
              shown: 'poprawić wykres darowizn w [[deliverables/szkic-raportu]]',
              links: ['deliverables/szkic-raportu'],
            },
          ],
        },
        board.columns.at(-1)!,
      ],
    };
    expect(linkedTask(inSentence, 'deliverables/szkic-raportu.md')?.text).toBe(
      'poprawić wykres darowizn w deliverables/szkic-raportu',
    );
  });
});
