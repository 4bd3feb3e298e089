// The Inbox's notes: the text a row shows, the project a note goes to, the
// list of open and just-filed notes, and the texts that say what filing does.

import { translate } from '../../shared/core';
import type { WorkspaceFolder } from '../../shared/api';
import type { InboxItem, NoteReceipt } from '../../shared/api/inbox';
import { type Plan, doneEffectText } from './facts';

export const JUDGED_TEXT_MAX = 2000;

// The snippet without a leading copy of the title; null when nothing is left.
export function snippetTail(note: Pick<InboxItem, 'title' | 'snippet'>): string | null {
  const title = (note.title ?? '').trim();
  let tail = (note.snippet ?? '').trim();
  if (title !== '' && tail.startsWith(title)) tail = tail.slice(title.length).trim();
  return tail === '' ? null : tail;
}

// The note's text as a judge reads it: title and tail, cut to 2000 characters.
export function judgedText(note: Pick<InboxItem, 'title' | 'snippet'>): string {
  const parts = [(note.title ?? '').trim()];
  const tail = snippetTail(note);
  if (tail !== null) parts.push(tail);
  return parts.join('\n').slice(0, JUDGED_TEXT_MAX);
}

export function activeProjects(folders: readonly WorkspaceFolder[]): WorkspaceFolder[] {
  return folders.filter((folder) => folder.isProject && folder.status !== 'archived');
}

// The project a note row files into: the one picked in the row, else the
// judgement service's, else the one last picked anywhere, else the first
// active project; only active ones.
export function rowProject(
  picked: string | undefined,
  stored: string | null,
  active: readonly WorkspaceFolder[],
  routed: string | null = null,
): string | null {
  const names = active.map((folder) => folder.name);
  for (const name of [picked, routed, stored]) {
    if (name && names.includes(name)) return name;
  }
  return names[0] ?? null;
}

export interface DecidedNote {
  note: InboxItem;
  receipt: NoteReceipt;
}

export type NoteRow = { kind: 'open'; note: InboxItem } | ({ kind: 'decided' } & DecidedNote);

// The open notes and the notes filed in this view that are gone from the
// inbox, newest first.
export function noteRows(open: readonly InboxItem[], decided: readonly DecidedNote[]): NoteRow[] {
  const paths = new Set(open.map((note) => note.path));
  const rows: NoteRow[] = [
    ...open.map((note) => ({ kind: 'open' as const, note })),
    ...decided.filter((entry) => !paths.has(entry.note.path)).map((entry) => ({ kind: 'decided' as const, ...entry })),
  ];
  return rows.sort((a, b) => b.note.captured_at - a.note.captured_at);
}

// Whether the project is shared with other people.
function isShared(folder: WorkspaceFolder | undefined): boolean {
  const sharing = (folder as { sharing?: unknown } | undefined)?.sharing;
  return typeof sharing === 'string' && sharing !== '' && sharing !== 'private';
}

// Who else gets a note filed into the project.
export function whoGets(folder: WorkspaceFolder | undefined, plan: Plan): string {
  if (!isShared(folder)) return translate('notes.who.agent');
  const sharing = (folder as { sharing?: unknown } | undefined)?.sharing;
  return translate(sharing === 'team' && plan === 'org' ? 'notes.who.teamCurator' : 'notes.who.team');
}

// What filing an open note will do.
export function choiceEffect(project: string | null, folders: readonly WorkspaceFolder[], plan: Plan): string {
  if (project === null) return translate('notes.noProject');
  const folder = folders.find((entry) => entry.isProject && entry.name === project);
  return translate('notes.choiceEffect', { project, who: whoGets(folder, plan) });
}

// What filing did.
export function doneEffect(receipt: NoteReceipt, folders: readonly WorkspaceFolder[], plan: Plan): string {
  if (receipt.kind === 'task') return translate('notes.doneTask', { project: receipt.project });
  const folder = folders.find((entry) => entry.isProject && entry.name === receipt.project);
  return translate('notes.doneKnowledge', {
    project: receipt.project,
    effect: doneEffectText('share', plan, isShared(folder)),
  });
}

// The file a filed note opens: the project's TASKS.md for a task, the
// knowledge note for knowledge; null when there is none.
export function openTarget(receipt: NoteReceipt, folders: readonly WorkspaceFolder[]): string | null {
  const folder = folders.find((entry) => entry.isProject && entry.name === receipt.project);
  if (!folder) return null;
  if (receipt.kind === 'task') return `${folder.path}/TASKS.md`;
  if (receipt.kind === 'knowledge' && receipt.file) return `${folder.path}/knowledge/${receipt.file}`;
  return null;
}

// A captured note's link, only for web and mail addresses.
export function safeResource(resource: string | null | undefined): string | null {
  if (!resource) return null;
  try {
    const url = new URL(resource.trim());
    return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}
