// The Inbox's other sections: what was already decided when the view
// opened, the digest's work items and their texts, the journal proposal
// editor's fields, returned knowledge, the news list and the heading count.

import { currentLocale, formatList, translate, type Locale } from '../../shared/core';
import type { InboxCounts } from '../../shared/api/inbox';
import { formatDate, toDate } from '../../shared/dates';
import type { KnowledgeNewsItem } from '../../shared/api/knowledge_news';
import type { JournalProposal } from '../../shared/api/memory';
import type { ReturnedItem } from '../../shared/api/returned';
import type { DigestProposalView, DigestSuggestionView } from '../../shared/api/review';
import { fileStatusLabel } from '../../shared/labels';
import { decidedFactKeys } from './facts';

// Every item decided when the lists were first loaded: "j:" + id for a
// decided journal entry, "s:" + id + ":" + index for a decided suggestion,
// "f:" + id + ":" + key for a decided fact.
export function decidedAtOpen(proposals: readonly DigestProposalView[]): Set<string> {
  const keys = decidedFactKeys(proposals);
  for (const p of proposals) {
    if (p.journal !== null && p.journal_decision) keys.add(`j:${p.id}`);
    for (const s of p.suggestions) if (s.decision) keys.add(`s:${p.id}:${s.index}`);
  }
  return keys;
}

export type WorkItem =
  | { kind: 'journal'; proposal: DigestProposalView; text: string }
  | { kind: 'suggestion'; proposal: DigestProposalView; suggestion: DigestSuggestionView };

export const workItemKey = (item: WorkItem) =>
  item.kind === 'journal' ? `j:${item.proposal.id}` : `s:${item.proposal.id}:${item.suggestion.index}`;

// Per proposal its journal entry (when it has one), then its suggestions,
// leaving out what was decided before the view opened.
export function workItems(proposals: readonly DigestProposalView[], hidden: ReadonlySet<string>): WorkItem[] {
  const items: WorkItem[] = [];
  for (const proposal of proposals) {
    if (proposal.journal !== null && !hidden.has(`j:${proposal.id}`)) {
      items.push({ kind: 'journal', proposal, text: proposal.journal });
    }
    for (const suggestion of proposal.suggestions) {
      if (!hidden.has(`s:${proposal.id}:${suggestion.index}`)) items.push({ kind: 'suggestion', proposal, suggestion });
    }
  }
  return items;
}

export const openWorkCount = (items: readonly WorkItem[]) =>
  items.filter((item) => (item.kind === 'journal' ? !item.proposal.journal_decision : !item.suggestion.decision))
    .length;

export interface HeadingParts {
  notes: number;
  journalProposals: number;
  openWork: number;
  returned: number;
  reports: number;
  decisions: number;
}

// What the heading counts; the session facts are not among it.
export const headingCount = (parts: HeadingParts) =>
  parts.notes + parts.journalProposals + parts.openWork + parts.returned + parts.reports + parts.decisions;

// The Inbox work the tab bar, the side bar and Today show, counted as the
// heading counts it: the back end's local work with the portal's part (the
// weekly reports and the decision requests) as the page itself reads it, so
// a report the back end's cache has not seen yet counts everywhere or
// nowhere.
export function inboxWorkCount(
  counts: Pick<InboxCounts, 'work' | 'pm_reports' | 'decisions'> | null,
  reports: number,
  decisions: number,
): number {
  const local = counts ? Math.max(0, counts.work - counts.pm_reports - counts.decisions) : 0;
  return local + reports + decisions;
}

// A suggestion's texts: its title, the accept button, what accepting does,
// the accepted pill and what undoing does.
export interface SuggestionTexts {
  kindLabel: string;
  title: string;
  accept: string;
  effect: string;
  accepted: string;
  undoEffect: string;
}

function statusLabel(kind: string, status: string): string {
  if (kind !== 'project_status') return fileStatusLabel(status);
  const key = `status.project.${status}`;
  return translate.has(key) ? translate(key) : status;
}

export function suggestionTexts(
  s: Pick<DigestSuggestionView, 'kind' | 'path' | 'current' | 'suggested'>,
): SuggestionTexts {
  const kindKey = `inbox.suggestionKind.${s.kind}`;
  const kindLabel = ['task_done', 'task_add', 'file_status', 'project_status'].includes(s.kind)
    ? translate(kindKey)
    : s.kind;
  const task = s.kind === 'task_done' || s.kind === 'task_add';
  const title = task ? s.path : `${s.path}: ${statusLabel(s.kind, s.current)} → ${statusLabel(s.kind, s.suggested)}`;
  const variant = s.kind === 'task_add' ? 'add' : s.kind === 'task_done' ? 'tick' : 'status';
  const status = statusLabel(s.kind, s.suggested);
  return {
    kindLabel,
    title,
    accept: translate(
      { add: 'inbox.suggestion.add', tick: 'inbox.suggestion.tick', status: 'inbox.suggestion.changeStatus' }[variant],
    ),
    effect: translate(
      {
        add: 'inbox.suggestion.addEffect',
        tick: 'inbox.suggestion.tickEffect',
        status: 'inbox.suggestion.statusEffect',
      }[variant],
      { status },
    ),
    accepted: translate(
      { add: 'inbox.suggestion.added', tick: 'inbox.suggestion.ticked', status: 'inbox.suggestion.changed' }[variant],
    ),
    undoEffect: translate(
      { add: 'inbox.suggestion.undoAdd', tick: 'inbox.suggestion.undoTick', status: 'inbox.suggestion.undoStatus' }[
        variant
      ],
    ),
  };
}

export const firstLine = (text: string) => text.trim().split('\n')[0]?.trim() ?? '';

// The journal proposal editor's fields and the proposal they make.
export interface JournalFields {
  title: string;
  topics: string;
  decisions: string;
  body: string;
  status: string;
}

export const journalFields = (p: JournalProposal): JournalFields => ({
  title: p.title,
  topics: p.topics.join(', '),
  decisions: p.decisions.join('\n'),
  body: p.body,
  status: p.status,
});

const parts = (text: string, separator: string) =>
  text
    .split(separator)
    .map((part) => part.trim())
    .filter((part) => part !== '');

export const editedProposal = (p: JournalProposal, fields: JournalFields): JournalProposal => ({
  ...p,
  title: fields.title,
  topics: parts(fields.topics, ','),
  decisions: parts(fields.decisions, '\n'),
  body: fields.body,
  status: fields.status,
});

export interface ResolvedProposal {
  proposal: JournalProposal;
  decision: 'accepted' | 'rejected';
}

// The resolved proposals with this one in place of an earlier one of its session.
export const withResolved = (all: readonly ResolvedProposal[], entry: ResolvedProposal): ResolvedProposal[] => [
  ...all.filter((r) => r.proposal.session_id !== entry.proposal.session_id),
  entry,
];

// Returned knowledge: facts go to "Back to you", the file fixes to the work card.
export const isReturnedFact = (item: Pick<ReturnedItem, 'kind'>) => item.kind === 'fact';

export interface KeptPrivate {
  item: ReturnedItem;
  file: string;
}

// " · " and the day of `at` in the UI language; empty when `at` is no date.
export function returnedDate(at: string, locale: Locale = currentLocale): string {
  const when = toDate(at.trim());
  return when ? ` · ${formatDate(when, {}, locale)}` : '';
}

export const returnedSender = (item: Pick<ReturnedItem, 'by'>) => item.by || translate('inbox.returnedRow.curator');

export const newsKey = (item: Pick<KnowledgeNewsItem, 'project' | 'file'>) => `${item.project}/${item.file}`;

// The unread news and the items read in this view that are no longer among
// them, newest first, then by project and file.
export function newsRows(unread: readonly KnowledgeNewsItem[], readHere: readonly KnowledgeNewsItem[]) {
  const keys = new Set(unread.map(newsKey));
  const rows = [
    ...unread.map((item) => ({ item, read: false })),
    ...readHere.filter((item) => !keys.has(newsKey(item))).map((item) => ({ item, read: true })),
  ];
  return rows.sort(
    (a, b) =>
      b.item.ts - a.item.ts || (newsKey(a.item) < newsKey(b.item) ? -1 : newsKey(a.item) > newsKey(b.item) ? 1 : 0),
  );
}

export function newsHint(items: readonly Pick<KnowledgeNewsItem, 'author'>[]): string {
  const authors = [...new Set(items.map((item) => item.author.trim()).filter((author) => author !== ''))];
  const who = authors.length === 0 ? translate('news.team') : formatList(authors);
  return translate('news.hint', { who, count: Math.max(1, authors.length) });
}

// The back end labels an item "sesja", "notatka" or "wiedza" and its day
// ("17.12"); the label is shown in the interface language, any other text
// as it came.
const SOURCE_KINDS: Record<string, string> = { sesja: 'session', notatka: 'note', wiedza: 'knowledge' };

export function newsSourceLabel(source: string): string {
  const label = /^(sesja|notatka|wiedza)(?: (\d{1,2}\.\d{1,2}))?$/.exec(source.trim());
  if (!label) return source;
  return translate(`news.source.${SOURCE_KINDS[label[1]!]}`, { day: label[2] ?? '' }).trim();
}

export const newsSource = (item: Pick<KnowledgeNewsItem, 'author' | 'source' | 'file'>) =>
  [item.author, newsSourceLabel(item.source ?? ''), `knowledge/${item.file}`]
    .filter((part) => part && part.trim() !== '')
    .join(' · ');
