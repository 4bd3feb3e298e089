import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage, installBridge } from '../../shared/testing/fakes';
import type { Activity } from '../../shared/api/activity';

let tasks: typeof import('./tasks');
let history: typeof import('./history');

beforeEach(async () => {
  freshPage('en');
  tasks = await import('./tasks');
  history = await import('./history');
});

const task = (text: string, done = false) => ({
  text,
  done,
  assignee: null,
  tags: [],
  priority: null,
  due: null,
  links: [],
});

describe('my tasks', () => {
  it('hints at tasks an agent says are done, only undecided ones', () => {
    const suggestion = (kind: string, path: string, decision: string | null = null) => ({
      index: 0,
      kind,
      path,
      current: '',
      suggested: '',
      reason: '',
      decision,
    });
    const hints = tasks.agentHints([
      {
        project: 'P',
        suggestions: [
          suggestion('task_done', ' a '),
          suggestion('task_done', 'b', 'accepted'),
          suggestion('task_add', 'c'),
        ],
      },
    ]);
    expect([...hints]).toEqual([tasks.hintKey('P', 'a')]);
  });

  it('counts a marked Gotowe column as done, not Done soon', () => {
    expect(['✅ Gotowe', 'Done', ' zakończone ', 'Completed'].map((t) => tasks.isDoneColumn(t))).toEqual([
      true,
      true,
      true,
      true,
    ]);
    expect(['Done soon', 'To do', 'Gotowe!'].map((t) => tasks.isDoneColumn(t))).toEqual([false, false, false]);
  });

  it('builds open and closed rows with their targets', () => {
    const boards = [
      {
        project: 'P',
        path: '/w/P/TASKS.md',
        tasks: {
          columns: [
            { title: 'To do', tasks: [task('a'), task('old', true)] },
            { title: '✅ Gotowe', tasks: [task('x', true), task('y', true)] },
          ],
        },
      },
      { project: 'Q', path: '/w/Q/TASKS.md', tasks: { columns: [{ title: 'To do', tasks: [task('q')] }] } },
    ];
    const open = tasks.openRows(boards);
    expect(open.map((r) => [r.task.text, r.doneTarget])).toEqual([
      ['a', { column: '✅ Gotowe', index: 2 }],
      ['q', null],
    ]);
    expect(tasks.closedRows(boards).map((r) => [r.task.text, r.reopenTarget?.column ?? null])).toEqual([
      ['y', 'To do'],
      ['x', 'To do'],
      ['old', null],
    ]);
  });

  it('undoes a completion, or finds that the board changed meanwhile', () => {
    const done = { dir: '/w/P', text: 'a', fromColumn: 'To do', fromIndex: 3, doneColumn: 'Done', doneIndex: 1 };
    const board = (doneTexts: string[]) => ({
      columns: [
        { title: 'To do', tasks: [task('b')] },
        { title: 'Done', tasks: doneTexts.map((t) => task(t, true)) },
      ],
    });
    expect(tasks.undoMove(board(['z', 'a']), done)).toEqual({
      fromColumn: 'Done',
      fromIndex: 1,
      toColumn: 'To do',
      toIndex: 1,
    });
    expect(tasks.undoMove(board(['a', 'z']), done)?.fromIndex).toBe(0);
    expect(tasks.undoMove(board(['a changed']), done)).toBeNull();
  });
});

describe('history', () => {
  const entry = (cmd: string | null, extra: Partial<Activity> = {}): Activity => ({
    id: '1',
    ts: 0,
    actor: 'user',
    kind: 'task_close',
    title: 'Zrobić raport.',
    ...(cmd ? { undo: { cmd, args: {} } } : {}),
    ...extra,
  });

  it('offers undo only for the allowed commands of entries not undone', () => {
    expect(history.canUndo(entry('undo_task_move'))).toBe(true);
    expect(history.canUndo(entry('promote_fact'))).toBe(true);
    expect(history.canUndo(entry('delete_local_file'))).toBe(false);
    expect(history.canUndo(entry(null))).toBe(false);
    expect(history.canUndo(entry('undo_task_move', { undone_at: 5 }))).toBe(false);
    expect(history.UNDO_COMMANDS.size).toBe(13);
  });

  it('runs a listed undo command and refuses any other', async () => {
    const calls = installBridge(() => ({ ok: null }));
    await history.runUndo({ cmd: 'set_file_status', args: { path: '/w/a.md', status: 'draft' } });
    await expect(history.runUndo({ cmd: 'delete_local_file', args: { path: '/w/a.md' } })).rejects.toContain(
      'delete_local_file',
    );
    expect(calls).toEqual([{ cmd: 'set_file_status', args: { path: '/w/a.md', status: 'draft' } }]);
  });

  it.each([
    ['task_add', 'Added the suggested task “Zrobić raport”.'],
    ['task_done', 'Marked the task “Zrobić raport” done.'],
    ['file_status:review', 'Set the status of “Zrobić raport” to In review.'],
    ['project_status:on-hold', 'Set the project status to On hold.'],
  ])('says what an accepted suggestion %s did', (detail, sentence) => {
    expect(history.entrySentence(entry(null, { kind: 'suggestion_accept', detail }))).toBe(sentence);
  });

  it('drops a lone final full stop of a plain word but keeps a file name', () => {
    expect(history.shortTitle('  Zrobić   raport. ')).toBe('Zrobić raport');
    expect(history.shortTitle('Otwórz plan.md.')).toBe('Otwórz plan.md.');
    expect(history.shortTitle('x'.repeat(130))).toHaveLength(120);
  });

  it("shows a task's links as their labels, never as raw link syntax or a cut sentence", () => {
    const closed = entry(null, { title: 'poprawić wykres darowizn w [[deliverables/szkic-raportu|szkicu]]' });
    expect(history.entrySentence(closed)).toContain('“poprawić wykres darowizn w szkicu”');
    expect(history.entrySentence(closed)).not.toContain('[[');
  });
});
