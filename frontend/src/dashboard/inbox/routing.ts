// Where the judgement service thinks a note belongs: a task or knowledge,
// and in which project. Each judged text is asked once per set of project
// candidates for the life of the page; the rounds of every view run one at
// a time, and a round ends early when its view closes or its inputs change.

import type { WorkspaceFolder } from '../../shared/api';
import type { InboxItem, NoteReceipt } from '../../shared/api/inbox';
import { KWEL_MIN_CONFIDENCE, type KwelDecision } from '../../shared/api/kwel';
import { translate } from '../../shared/core';
import { judgedText } from './notes';

export const NOTES_PER_ROUND = 5;
export const MAX_CANDIDATES = 12;
export const CANDIDATE_TEXT_MAX = 300;

export interface NoteRoute {
  kind: 'task' | 'knowledge';
  project: string | null;
}

export interface Candidate {
  id: string;
  text: string;
}

// The projects a note may go to, as the service reads them; none with
// fewer than two active projects.
export function noteCandidates(active: readonly WorkspaceFolder[]): Candidate[] {
  if (active.length < 2) return [];
  return active.slice(0, MAX_CANDIDATES).map((folder) => {
    const title = (folder.title ?? '').trim() || folder.name;
    const brief = (folder.brief ?? '').trim();
    return { id: folder.name, text: (brief ? `${title} — ${brief}` : title).slice(0, CANDIDATE_TEXT_MAX) };
  });
}

const confident = (value: unknown) => typeof value === 'number' && value >= KWEL_MIN_CONFIDENCE;

// The route an answer gives; null when the service is not sure enough.
export function routeOf(
  decision: Pick<KwelDecision, 'result' | 'confidence'>,
  active: readonly WorkspaceFolder[],
): NoteRoute | null {
  const result = decision.result as { kind?: unknown; project?: { id?: unknown; confidence?: unknown } | null } | null;
  if (!confident(decision.confidence) || !result || (result.kind !== 'task' && result.kind !== 'knowledge'))
    return null;
  const names = active.map((folder) => folder.name);
  const id = result.project?.id;
  let project: string | null = null;
  if (typeof id === 'string' && confident(result.project?.confidence) && names.includes(id)) project = id;
  else if (names.length === 1) project = names[0];
  return { kind: result.kind, project };
}

// The routes of the notes asked about, the oldest forgotten beyond ROUTES_KEPT:
// a page open for weeks sees every note captured in them.
export const ROUTES_KEPT = 500;
const cache = new Map<string, NoteRoute | null>();
const cacheKey = (text: string, ids: readonly string[]) => JSON.stringify([text, ids]);

function remember(key: string, route: NoteRoute | null): void {
  cache.set(key, route);
  if (cache.size > ROUTES_KEPT) cache.delete(cache.keys().next().value as string);
}

// The cached route of a note for these candidates (undefined: not asked yet).
export function cachedRoute(note: InboxItem, candidates: readonly Candidate[]): NoteRoute | null | undefined {
  return cache.get(
    cacheKey(
      judgedText(note),
      candidates.map((c) => c.id),
    ),
  );
}

// The texts a round asks about: newest notes first, none empty or cached, at most five.
export function textsToJudge(notes: readonly InboxItem[], candidates: readonly Candidate[]): string[] {
  const ids = candidates.map((c) => c.id);
  const texts: string[] = [];
  for (const note of [...notes].sort((a, b) => b.captured_at - a.captured_at)) {
    const text = judgedText(note);
    if (text.trim() === '' || cache.has(cacheKey(text, ids)) || texts.includes(text)) continue;
    texts.push(text);
    if (texts.length === NOTES_PER_ROUND) break;
  }
  return texts;
}

export type Ask = (input: Record<string, unknown>) => Promise<Pick<KwelDecision, 'result' | 'confidence'>>;

let queue: Promise<void> = Promise.resolve();

// Queues a round after the running ones. `stopped` is read before every
// question; `onRoute` after every answer that was cached. A failed question
// ends the round with nothing cached for it.
export function judgeNotes(
  notes: readonly InboxItem[],
  active: readonly WorkspaceFolder[],
  ask: Ask,
  stopped: () => boolean,
  onRoute: () => void,
): Promise<void> {
  const round = queue.then(async () => {
    const candidates = noteCandidates(active);
    const ids = candidates.map((c) => c.id);
    for (const text of textsToJudge(notes, candidates)) {
      if (stopped()) return;
      let decision;
      try {
        decision = await ask(candidates.length > 0 ? { text, projects: candidates } : { text });
      } catch {
        return;
      }
      remember(cacheKey(text, ids), routeOf(decision, active));
      if (!stopped()) onRoute();
    }
  });
  queue = round.catch(() => {});
  return round;
}

// Forgets every cached route (for tests).
export function clearRouteCache(): void {
  cache.clear();
}

export function routeText(route: NoteRoute): string {
  const what = translate(route.kind === 'task' ? 'notes.route.task' : 'notes.route.knowledge');
  return route.project
    ? translate('notes.route.withProject', { what, project: route.project })
    : translate('notes.route.bare', { what });
}

export interface BulkResult {
  done: number;
  error: string | null;
}

// Files the notes the service routed to a task of an active project, one
// after another, stopping at the first failure. Knowledge is never filed
// in bulk.
export async function acceptTaskRoutes(
  routed: readonly { note: InboxItem; route: NoteRoute | null | undefined }[],
  active: readonly WorkspaceFolder[],
  file: (path: string, project: string) => Promise<NoteReceipt>,
  onFiled: (note: InboxItem, receipt: NoteReceipt) => void,
  errorText: (failure: unknown) => string,
): Promise<BulkResult> {
  let done = 0;
  for (const { note, route } of taskRoutes(routed, active)) {
    try {
      onFiled(note, await file(note.path, route.project));
      done += 1;
    } catch (failure) {
      return { done, error: errorText(failure) };
    }
  }
  return { done, error: null };
}

export function taskRoutes(
  routed: readonly { note: InboxItem; route: NoteRoute | null | undefined }[],
  active: readonly WorkspaceFolder[],
) {
  const names = active.map((folder) => folder.name);
  return routed.filter(
    (entry): entry is { note: InboxItem; route: NoteRoute & { project: string } } =>
      !!entry.route &&
      entry.route.kind === 'task' &&
      entry.route.project !== null &&
      names.includes(entry.route.project),
  );
}
