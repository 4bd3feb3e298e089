// The rules of the Workspace tab's context panel: what is current, the
// suggestions drawn from the workspace analysis, the structure rows of a
// folder, the wiki-link targets of a file and the chips of its rows.

import type { LintIssue, WorkspaceFile } from '../../shared/api';
import type { View } from '../shell/views';
import { fileName } from '../../shared/paths';

export type PanelSubject =
  { kind: 'project'; path: string } | { kind: 'folder'; path: string } | { kind: 'other'; file: string | null };

// A project view shows its project; a folder view its folder; a file (read,
// edited or reviewed) is the current file of every other panel.
export function panelSubject(view: View): PanelSubject {
  if (view.kind === 'project') return { kind: 'project', path: view.path.replace(/\/_project\.md$/, '') };
  if (view.kind === 'folder') return { kind: 'folder', path: view.path };
  if (view.kind === 'file' || view.kind === 'edit' || view.kind === 'review') return { kind: 'other', file: view.path };
  return { kind: 'other', file: null };
}

// The upper-cased part of a name after its last dot, cut to 3 letters.
export function extensionChip(name: string): string {
  const base = name.split('/').at(-1) ?? name;
  const dot = base.lastIndexOf('.');
  return (dot < 0 ? base : base.slice(dot + 1)).toUpperCase().slice(0, 3);
}

export const STRUCTURE_ORDER = ['draft', 'review', 'done', 'stale', 'new', 'untracked'] as const;

// The statuses of a folder that have a count, in the panel's order.
export function structureRows(counts: Record<string, number>): { status: string; count: number }[] {
  return STRUCTURE_ORDER.filter((status) => (counts[status] ?? 0) > 0).map((status) => ({
    status,
    count: counts[status] ?? 0,
  }));
}

export type Suggestion =
  | { kind: 'review'; path: string; label: string }
  | { kind: 'refresh'; path: string; name: string }
  | { kind: 'invalid'; path: string; name: string; code: string; message: string };

// Up to two files waiting for review, up to two stale files and one invalid
// file, in that order.
export function suggestions(files: readonly WorkspaceFile[], lint: readonly LintIssue[]): Suggestion[] {
  const out: Suggestion[] = [];
  for (const file of files.filter((f) => f.status === 'review').slice(0, 2)) {
    out.push({ kind: 'review', path: file.path, label: file.title || file.name });
  }
  for (const issue of lint.filter((l) => l.code === 'stale_file').slice(0, 2)) {
    out.push({ kind: 'refresh', path: issue.path, name: fileName(issue.path) });
  }
  const invalid = lint.find((l) => l.code.startsWith('invalid'));
  if (invalid)
    out.push({
      kind: 'invalid',
      path: invalid.path,
      name: fileName(invalid.path),
      code: invalid.code,
      message: invalid.message,
    });
  return out;
}

// The distinct targets of a text's wiki links (everything between "[[" and
// "]]"), in first-seen order.
export function wikiTargets(text: string): string[] {
  const out: string[] = [];
  let at = text.indexOf('[[');
  while (at >= 0) {
    const end = text.indexOf(']]', at + 2);
    if (end < 0) break;
    const target = text.slice(at + 2, end);
    if (target !== '' && !out.includes(target)) out.push(target);
    at = text.indexOf('[[', end + 2);
  }
  return out;
}

export const RELATED_TYPES = ['note', 'topic', 'person', 'event'] as const;

// The catalogue key of a related row's type chip, or null for "—".
export function relatedTypeKey(type: string | null): string | null {
  return type !== null && (RELATED_TYPES as readonly string[]).includes(type) ? `related.${type}` : null;
}
