// The History view's rules: which entries can be undone, the sentence of an
// entry and the heading of its day.

import type { Activity } from '../../shared/api/activity';
import { translate } from '../../shared/core';
import { formatDate, formatTime } from '../../shared/dates';
import { invokeCommand } from '../../shared/ipc';
import { fileStatusLabel, PROJECT_STATUS, type ProjectStatus } from '../../shared/labels';
import { plainLine } from '../shell/links';

// The only commands an entry's undo may run.
export const UNDO_COMMANDS: ReadonlySet<string> = new Set([
  'undo_note',
  'undo_session_fact',
  'undo_session_batch',
  'undo_digest_journal',
  'undo_digest_suggestion',
  'undo_memory_proposal',
  'undo_project_blocker',
  'undo_doc_fact',
  'undo_doc_task',
  'session_task_undo',
  'undo_task_move',
  'set_file_status',
  'promote_fact',
]);

export function canUndo(entry: Activity): boolean {
  return !!entry.undo && !entry.undone_at && UNDO_COMMANDS.has(entry.undo.cmd);
}

// Runs an entry's undo. The log lives in the workspace, where any program may
// write, so only the undo commands above are run.
export function runUndo(undo: { cmd: string; args?: Record<string, unknown> | null }): Promise<unknown> {
  if (!undo || typeof undo.cmd !== 'string' || !UNDO_COMMANDS.has(undo.cmd)) {
    return Promise.reject(`not an undo command: ${String(undo?.cmd)}`);
  }
  return invokeCommand(undo.cmd, undo.args && typeof undo.args === 'object' ? undo.args : {});
}

const PLAIN_KINDS = new Set([
  'note_task',
  'note_knowledge',
  'fact_share',
  'fact_keep',
  'fact_reject',
  'journal_accept',
  'journal_reject',
  'suggestion_reject',
  'memory_accept',
  'memory_reject',
  'report_accept',
  'blocker_add',
  'doc_fact_share',
  'doc_fact_keep',
  'doc_task',
  'session_task',
  'task_close',
  'task_reopen',
  'fact_promote',
  'returned_keep',
  'returned_task',
]);

// A title trimmed, its whitespace collapsed, a lone final full stop of its
// last word dropped, and cut to `max` characters with "…".
export function shortTitle(title: string, max = 120): string {
  let text = title.trim().replace(/\s+/g, ' ');
  const word = text.slice(text.lastIndexOf(' ') + 1);
  if (word.endsWith('.') && !word.endsWith('..') && word.indexOf('.') === word.length - 1) {
    text = text.slice(0, -1);
  }
  if (text.length > max) text = `${text.slice(0, max - 1).trimEnd()}…`;
  return text;
}

function projectStatusLabel(status: string): string {
  return (PROJECT_STATUS as Record<string, { label: string }>)[status as ProjectStatus]?.label ?? status;
}

export function entrySentence(entry: Activity): string {
  // A task's title keeps the links of its sentence: shown as their labels.
  const short = shortTitle(plainLine(entry.title ?? ''));
  const title = short === '' ? '' : translate('common.quote', { text: short });
  let sentence: string;
  const kind = entry.kind;
  if (PLAIN_KINDS.has(kind)) sentence = translate(`history.sentence.${kind}`, { title });
  else if (kind === 'facts_keep_all') {
    sentence = entry.detail
      ? translate('history.sentence.facts_keep_all', { count: entry.detail })
      : translate('history.sentence.facts_keep_all_bare');
  } else if (kind === 'suggestion_accept') {
    if (entry.detail === 'task_done') sentence = translate('history.sentence.suggestion_task_done', { title });
    else if (entry.detail === 'task_add') sentence = translate('history.sentence.suggestion_task_add', { title });
    else {
      const detail = entry.detail ?? '';
      const cut = detail.indexOf(':');
      const scope = cut >= 0 ? detail.slice(0, cut) : detail;
      const status = cut >= 0 ? detail.slice(cut + 1) : '';
      sentence =
        scope === 'project_status'
          ? translate('history.sentence.suggestion_project_status', { status: projectStatusLabel(status) })
          : translate('history.sentence.suggestion_file_status', { title, status: fileStatusLabel(status) });
    }
  } else if (kind === 'file_status') {
    sentence = translate('history.sentence.file_status', { title, status: fileStatusLabel(entry.detail) });
  } else if (kind.startsWith('doc_fact_')) sentence = translate('history.sentence.doc_fact_other', { title });
  else sentence = kind;
  return sentence
    .replace(/\s+/g, ' ')
    .replace(/ +([.;,])/g, '$1')
    .trim();
}

export const clockTime = (seconds: number) => formatTime(seconds * 1000);

const dayKey = (at: Date) => `${at.getFullYear()}-${at.getMonth()}-${at.getDate()}`;

export function dayHeading(seconds: number, now = new Date()): string {
  const at = new Date(seconds * 1000);
  if (dayKey(at) === dayKey(now)) return translate('history.today');
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (dayKey(at) === dayKey(yesterday)) return translate('history.yesterday');
  return `${translate(`history.weekday.${at.getDay()}`)} ${formatDate(at, { now })}`;
}

// Entries grouped by consecutive local calendar day.
export function byDay(entries: readonly Activity[]): { day: string; entries: Activity[] }[] {
  const groups: { key: string; day: string; entries: Activity[] }[] = [];
  for (const entry of entries) {
    const key = dayKey(new Date(entry.ts * 1000));
    const last = groups.at(-1);
    if (last && last.key === key) last.entries.push(entry);
    else groups.push({ key, day: dayHeading(entry.ts), entries: [entry] });
  }
  return groups;
}
