import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';
import type { KnowledgeNewsItem } from '../../shared/api/knowledge_news';
import type { JournalProposal } from '../../shared/api/memory';
import type { DigestProposalView, DigestSuggestionView, SessionFact } from '../../shared/api/review';

type Work = typeof import('./work');
let work: Work;

beforeEach(async () => {
  freshPage('en');
  work = await import('./work');
});

const suggestion = (
  index: number,
  decision: string | null = null,
  extra: Partial<DigestSuggestionView> = {},
): DigestSuggestionView => ({
  index,
  kind: 'task_done',
  path: 'Call the printer',
  current: 'open',
  suggested: 'done',
  reason: '',
  decision,
  ...extra,
});
const fact = (key: string, decided: boolean): SessionFact => ({
  key,
  statement: key,
  kind: 'fact',
  quote: '',
  sid: 's',
  source: null,
  similar: false,
  duplicate: null,
  corrects: [],
  decision: decided ? { decision: 'keep', file: null, at: 1, origin: 'inbox', batch: null } : null,
});
const proposal = (id: string, extra: Partial<DigestProposalView> = {}): DigestProposalView => ({
  id,
  project: 'Raport',
  project_shared: false,
  created_secs: 0,
  days_left: 10,
  journal: null,
  journal_decision: null,
  suggestions: [],
  facts: [],
  ...extra,
});

describe('the decided-at-open rule', () => {
  it('hides what was decided at the first load and keeps what is decided later', () => {
    const atOpen = [
      proposal('p1', {
        journal: 'Entry',
        journal_decision: 'accepted',
        suggestions: [suggestion(0, 'accepted'), suggestion(1)],
        facts: [fact('f1', true), fact('f2', false)],
      }),
      proposal('p2', { journal: 'Second entry', suggestions: [suggestion(0, 'rejected')] }),
    ];
    const hidden = work.decidedAtOpen(atOpen);
    expect([...hidden].sort()).toEqual(['f:p1:f1', 'j:p1', 's:p1:0', 's:p2:0']);

    // Later, in the view, the open ones are decided too: they stay with their decision.
    const later = [
      proposal('p1', {
        journal: 'Entry',
        journal_decision: 'accepted',
        suggestions: [suggestion(0, 'accepted'), suggestion(1, 'accepted')],
      }),
      proposal('p2', {
        journal: 'Second entry',
        journal_decision: 'rejected',
        suggestions: [suggestion(0, 'rejected')],
      }),
    ];
    const items = work.workItems(later, hidden);
    expect(items.map(work.workItemKey)).toEqual(['s:p1:1', 'j:p2']);
    expect(work.openWorkCount(items)).toBe(0);
    expect(work.openWorkCount(work.workItems(atOpen, new Set()))).toBe(2);
  });

  it('counts notes, journal proposals, open work, every returned item and requests, never facts', () => {
    expect(
      work.headingCount({ notes: 2, journalProposals: 1, openWork: 3, returned: 2, reports: 0, decisions: 1 }),
    ).toBe(9);
  });

  it('counts the tab and the side bar as the heading: local work plus the reports and requests the page reads', () => {
    const heading = work.headingCount({
      notes: 2,
      journalProposals: 1,
      openWork: 3,
      returned: 2,
      reports: 1,
      decisions: 0,
    });
    // The back end's cache has not seen the weekly report yet.
    const counts = { work: 8, pm_reports: 0, decisions: 0 };
    expect(work.inboxWorkCount(counts, 1, 0)).toBe(heading);
    // Nor does the cache count a request twice once it has.
    expect(work.inboxWorkCount({ work: 10, pm_reports: 1, decisions: 1 }, 1, 1)).toBe(10);
    expect(work.inboxWorkCount(null, 1, 0)).toBe(1);
  });
});

describe('row texts', () => {
  it('titles and words suggestions by kind', () => {
    const tick = work.suggestionTexts(suggestion(0));
    expect([tick.kindLabel, tick.title, tick.accept, tick.accepted]).toEqual([
      'Proposed: mark a task done',
      'Call the printer',
      'Mark done',
      'marked done',
    ]);
    const status = work.suggestionTexts(
      suggestion(0, null, { kind: 'file_status', path: 'notes/a.md', current: 'draft', suggested: 'review' }),
    );
    expect([status.title, status.accept, status.effect]).toEqual([
      'notes/a.md: Draft → In review',
      'Change status',
      'The status becomes “In review”.',
    ]);
    const project = work.suggestionTexts(
      suggestion(0, null, { kind: 'project_status', path: 'Raport', current: 'active', suggested: 'done' }),
    );
    expect(project.title).toMatch(/^Raport: \S.* → \S/);
    expect(work.suggestionTexts(suggestion(0, null, { kind: 'odd' })).kindLabel).toBe('odd');
  });

  it('applies the edited topics and decisions trimmed, without empty parts', () => {
    const p: JournalProposal = {
      session_id: 's1',
      project: null,
      cwd: '/w',
      created_at: 1,
      date: '2026-12-18',
      title: 'T',
      topics: [],
      decisions: [],
      artifacts: [],
      status: 'completed',
      body: 'B',
    };
    const edited = work.editedProposal(p, {
      ...work.journalFields(p),
      topics: ' druk , , budżet ,',
      decisions: ' one \n\n two ',
    });
    expect(edited.topics).toEqual(['druk', 'budżet']);
    expect(edited.decisions).toEqual(['one', 'two']);
    const resolved = work.withResolved(work.withResolved([], { proposal: p, decision: 'rejected' }), {
      proposal: edited,
      decision: 'accepted',
    });
    expect(resolved).toEqual([{ proposal: edited, decision: 'accepted' }]);
  });

  it('lists news unread first by time, counts at least one author, dates returned items', () => {
    const item = (file: string, ts: number, author = 'Ewa'): KnowledgeNewsItem => ({
      project: 'P',
      file,
      path: `/w/P/knowledge/${file}`,
      author,
      statement: file,
      ts,
      source: '',
    });
    const rows = work.newsRows([item('b.md', 5), item('a.md', 5)], [item('a.md', 5), item('c.md', 9, 'Jan')]);
    expect(rows.map((r) => [r.item.file, r.read])).toEqual([
      ['c.md', true],
      ['a.md', false],
      ['b.md', false],
    ]);
    expect(work.newsHint([item('a', 1), item('b', 1, 'Jan'), item('c', 1)])).toBe('Shared by Ewa and Jan');
    expect(work.newsHint([item('a', 1, ' ')])).toBe('Shared by the team');
    expect(work.newsSource(item('a.md', 1))).toBe('Ewa · knowledge/a.md');
    expect(work.returnedDate('2026-12-05T10:00:00Z', 'pl')).toBe(' · 05.12');
    expect(work.returnedDate('not a date')).toBe('');
  });

  it('shows the source label of a news item in the interface language', async () => {
    const item = (source: string): KnowledgeNewsItem => ({
      project: 'P',
      file: 'a.md',
      path: '/w/P/knowledge/a.md',
      author: 'Ewa',
      statement: 's',
      ts: 1,
      source,
    });
    expect(work.newsSource(item('wiedza 17.12'))).toBe('Ewa · knowledge 17.12 · knowledge/a.md');
    expect(work.newsSource(item('sesja 3.01'))).toBe('Ewa · session 3.01 · knowledge/a.md');
    expect(work.newsSource(item('notatka'))).toBe('Ewa · note · knowledge/a.md');
    expect(work.newsSource(item('Slack #zarząd'))).toBe('Ewa · Slack #zarząd · knowledge/a.md');
    freshPage('pl');
    const polish = await import('./work');
    expect(polish.newsSource(item('wiedza 17.12'))).toBe('Ewa · wiedza 17.12 · knowledge/a.md');
  });
});
