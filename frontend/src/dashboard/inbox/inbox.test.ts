import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';
import type { WorkspaceFolder } from '../../shared/api';
import type { InboxItem, NoteReceipt } from '../../shared/api/inbox';

type Notes = typeof import('./notes');
let notes: Notes;

beforeEach(async () => {
  freshPage('en');
  notes = await import('./notes');
});

const folder = (name: string, extra: Partial<WorkspaceFolder> = {}): WorkspaceFolder => ({
  name,
  path: `/w/${name}`,
  fileCount: 1,
  isProject: true,
  status: 'active',
  sharing: null,
  title: null,
  brief: null,
  cloud_id: null,
  ...extra,
});
const note = (path: string, at: number, title = 'Call', snippet = ''): InboxItem => ({
  path,
  title,
  snippet,
  captured_at: at,
  resource: null,
});
const receipt = (kind: string, extra: Partial<NoteReceipt> = {}): NoteReceipt => ({
  kind,
  project: 'Alpha',
  note: 'n.md',
  trashed: '.trash/n.md',
  column: null,
  line: null,
  file: null,
  hash: null,
  ...extra,
});

describe('note texts', () => {
  it('drops a leading copy of the title from the snippet', () => {
    expect(notes.snippetTail({ title: ' Call Anna ', snippet: 'Call Anna  about the budget ' })).toBe(
      'about the budget',
    );
    expect(notes.snippetTail({ title: 'Call Anna', snippet: 'Call Anna' })).toBeNull();
    expect(notes.judgedText({ title: 'Call Anna', snippet: 'Call Anna about it' })).toBe('Call Anna\nabout it');
    expect(notes.judgedText({ title: 'x', snippet: 'y'.repeat(3000) })).toHaveLength(2000);
  });

  it('links only web and mail addresses', () => {
    expect(notes.safeResource('https://example.org/a')).toBe('https://example.org/a');
    expect(notes.safeResource('mailto:anna@example.org')).toBe('mailto:anna@example.org');
    expect(notes.safeResource('javascript:alert(1)')).toBeNull();
    expect(notes.safeResource('file:///etc/passwd')).toBeNull();
    expect(notes.safeResource('not a url')).toBeNull();
    expect(notes.safeResource(null)).toBeNull();
  });
});

describe('the project of a note', () => {
  it('takes the row pick, then the stored one, then the first active project', () => {
    const all = notes.activeProjects([
      folder('Alpha'),
      folder('Old', { status: 'archived' }),
      folder('Beta'),
      folder('notes', { isProject: false }),
    ]);
    expect(all.map((f) => f.name)).toEqual(['Alpha', 'Beta']);
    expect(notes.rowProject('Beta', 'Alpha', all)).toBe('Beta');
    expect(notes.rowProject('Old', 'Beta', all)).toBe('Beta');
    expect(notes.rowProject(undefined, 'Gone', all)).toBe('Alpha');
    expect(notes.rowProject(undefined, null, [])).toBeNull();
  });

  it('says what filing does, by sharing and plan', () => {
    const folders = [folder('Alpha', { sharing: 'team' }), folder('Solo')];
    expect(notes.choiceEffect(null, folders, 'org')).toBe(notes.choiceEffect(null, [], 'free'));
    expect(notes.choiceEffect('Alpha', folders, 'org')).toContain('after the curator');
    expect(notes.choiceEffect('Alpha', folders, 'free')).toContain('the team.');
    expect(notes.choiceEffect('Solo', folders, 'org')).toContain('agents');
    expect(notes.doneEffect(receipt('task'), folders, 'org')).toBe('Added as a task in Alpha.');
    // Filed knowledge says what a shared fact of this plan and project becomes.
    expect(notes.doneEffect(receipt('knowledge'), folders, 'org')).toBe(
      'Filed as knowledge of Alpha. Shared with the team; waits for the curator.',
    );
    expect(notes.doneEffect(receipt('knowledge', { project: 'Solo' }), folders, 'anon')).toBe(
      'Filed as knowledge of Solo. Saved in the project’s knowledge.',
    );
  });
});

describe('the notes list', () => {
  it('keeps a filed note in place until it is back among the open ones', () => {
    const open = [note('/w/inbox/a.md', 10), note('/w/inbox/c.md', 30)];
    const filed = { note: note('/w/inbox/b.md', 20), receipt: receipt('task') };
    expect(notes.noteRows(open, [filed]).map((row) => `${row.kind}:${row.note.path}`)).toEqual([
      'open:/w/inbox/c.md',
      'decided:/w/inbox/b.md',
      'open:/w/inbox/a.md',
    ]);
    const undone = [...open, filed.note];
    expect(notes.noteRows(undone, [filed]).filter((row) => row.kind === 'decided')).toEqual([]);
  });

  it('opens the board of a task and the file of knowledge', () => {
    const folders = [folder('Alpha')];
    expect(notes.openTarget(receipt('task'), folders)).toBe('/w/Alpha/TASKS.md');
    expect(notes.openTarget(receipt('knowledge', { file: 'call.md' }), folders)).toBe('/w/Alpha/knowledge/call.md');
    expect(notes.openTarget(receipt('knowledge'), folders)).toBeNull();
    expect(notes.openTarget(receipt('task', { project: 'Gone' }), folders)).toBeNull();
  });
});
