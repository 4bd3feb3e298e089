// The Observations view's rules: friction entries grouped into topics and
// into sessions, the shortened quotes, and the one-line known-blocker text
// a topic proposes for its project's `_project.md`.

import type { FrictionEntry } from '../../shared/api/friction';
import { formatDate, formatDateTime } from '../../shared/dates';

export const CATEGORIES = ['access', 'permissions', 'tooling', 'context', 'ux', 'other'] as const;
export const SURFACES = ['project', 'document', 'external'] as const;
export const WEEK_SECS = 604_800;

export interface Topic {
  key: string;
  category: string;
  tool: string | null;
  title: string;
  latestTs: number;
  count: number;
  sessions: number;
  projects: string[];
  quote: string | null;
  entries: FrictionEntry[];
}

export interface SessionGroup {
  sid: string;
  ts: number;
  project: string | null;
  count: number;
  quote: string | null;
  entries: FrictionEntry[];
}

// The entries of one tool are one topic; others by their description with
// letter case, numbers and spacing set aside.
export function topicKey(entry: Pick<FrictionEntry, 'category' | 'tool' | 'description'>): string {
  if (entry.tool) return `${entry.category}|tool:${entry.tool}`;
  const text = entry.description.toLowerCase().replace(/\d+/g, '#').replace(/\s+/g, ' ').trim();
  return `${entry.category}|${text}`;
}

// The first non-empty line of a text, cut to 140 characters with "…";
// null when there is none.
export function shortQuote(text: string | null | undefined): string | null {
  const line = (text ?? '')
    .split(/\r?\n/)
    .map((part) => part.trim())
    .find((part) => part !== '');
  if (line === undefined) return null;
  return line.length > 140 ? `${line.slice(0, 139).trimEnd()}…` : line;
}

function firstQuote(entries: readonly FrictionEntry[]): string | null {
  const quoted = entries.find((entry) => (entry.evidence ?? '').trim() !== '');
  return quoted ? shortQuote(quoted.evidence) : null;
}

function latest(entries: readonly FrictionEntry[]): FrictionEntry {
  return entries.reduce((best, entry) => (entry.ts > best.ts ? entry : best));
}

export function topics(entries: readonly FrictionEntry[]): Topic[] {
  const groups = new Map<string, FrictionEntry[]>();
  for (const entry of entries) {
    const key = topicKey(entry);
    const group = groups.get(key);
    if (group) group.push(entry);
    else groups.set(key, [entry]);
  }
  const out: Topic[] = [];
  for (const [key, group] of groups) {
    const last = latest(group);
    const projects: string[] = [];
    for (const entry of group) {
      if (entry.project && !projects.includes(entry.project)) projects.push(entry.project);
    }
    out.push({
      key,
      category: last.category,
      tool: last.tool,
      title: last.description,
      latestTs: last.ts,
      count: group.length,
      sessions: new Set(group.map((entry) => entry.sid)).size,
      projects,
      quote: firstQuote(group),
      entries: group,
    });
  }
  return out.sort((a, b) => b.count - a.count || b.latestTs - a.latestTs);
}

export function sessionGroups(entries: readonly FrictionEntry[]): SessionGroup[] {
  const groups = new Map<string, FrictionEntry[]>();
  for (const entry of entries) {
    const group = groups.get(entry.sid);
    if (group) group.push(entry);
    else groups.set(entry.sid, [entry]);
  }
  return [...groups]
    .map(([sid, group]) => ({
      sid,
      ts: latest(group).ts,
      project: group[0].project || null,
      count: group.length,
      quote: firstQuote(group),
      entries: group,
    }))
    .sort((a, b) => b.ts - a.ts || (a.sid < b.sid ? -1 : a.sid > b.sid ? 1 : 0));
}

// The day of a Unix time in local time.
export function dayMonth(ts: number): string {
  return formatDate(ts * 1000);
}

export function sessionTime(ts: number): string {
  return formatDateTime(ts * 1000);
}

// The known-blocker line a topic proposes; always Polish, as the project
// file it lands in is written for the team, not for this user's language.
export function blockerProposal(topic: Pick<Topic, 'title' | 'count' | 'sessions' | 'latestTs' | 'quote'>): string {
  let text =
    `${topic.title} — ${topic.count}× w ${topic.sessions} ${topic.sessions === 1 ? 'sesji' : 'sesjach'}, ` +
    `ostatnio ${formatDate(topic.latestTs * 1000, { year: true }, 'pl')}`;
  if (topic.quote) text += `; agent: „${topic.quote}”`;
  text = text.replace(/\s+/g, ' ').trim();
  const points = [...text];
  return points.length > 300 ? `${points.slice(0, 300).join('').trimEnd()}…` : text;
}

// Counts of entries per value of a field, only for values with entries.
export function countBy(entries: readonly FrictionEntry[], field: 'category' | 'surface'): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const entry of entries) counts[entry[field]] = (counts[entry[field]] ?? 0) + 1;
  return counts;
}

// The project a topic's blocker goes to: the picked one while it is still
// among the topic's workspace projects, else the first of them.
export function targetProject(
  topic: Pick<Topic, 'projects'>,
  picked: string | undefined,
  workspaceProjects: readonly string[],
): string | null {
  const candidates = topic.projects.filter((name) => workspaceProjects.includes(name));
  if (picked && candidates.includes(picked)) return picked;
  return candidates[0] ?? null;
}
