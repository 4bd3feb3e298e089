// The version history panel's rules: the kind and the name of an entry, in
// the page's language whatever language recorded it, and when it was made.
// The history itself is kept by the back end (shared/api/editor_history.ts).

import { type EditorHistoryEntry } from '../shared/api/editor_history';
import { type Locale, catalogueOf, lookupText } from '../shared/core/i18n';
import { formatDateTime, formatTime } from '../shared/dates';

export type { VersionSource } from '../shared/api/editor_history';
export type HistoryEntry = Pick<EditorHistoryEntry, 'id' | 'timestamp' | 'source' | 'label'>;

// The kind of icon of an entry: AI edits, a restore, or a save.
export function entryKind(source: string): 'ai' | 'revert' | 'save' {
  if (source.startsWith('ai.')) return 'ai';
  if (source === 'user.revert') return 'revert';
  return 'save';
}

export const SOURCE_KEYS: Record<string, string> = {
  'user.save': 'editor.source.save',
  'ai.apply': 'editor.source.aiApply',
  'ai.reject': 'editor.source.aiReject',
  'user.revert': 'editor.source.revert',
};

// The label every auto-save records, as stored in `entries.json` whatever
// the UI language; the history shows it in the UI's language.
export const AUTO_SAVE_LABEL = 'Auto-save';

// The labels the page records, in the language of the page that recorded
// them; the history shows each in the language of the page that reads it.
const SNAPSHOT_LABELS = ['autoSave', 'beforeAi', 'aiAccepted', 'aiRejected', 'beforeRestore'].map(
  (name) => `editor.snapshot.${name}`,
);
const RECORDING_LOCALES: Locale[] = ['en', 'pl'];

function labelShown(label: string, t: (key: string, args?: Record<string, unknown>) => string): string {
  if (label === AUTO_SAVE_LABEL) return t('editor.snapshot.autoSave');
  for (const locale of RECORDING_LOCALES) {
    const catalogue = catalogueOf(locale);
    const key = SNAPSHOT_LABELS.find((name) => lookupText(catalogue, name) === label);
    if (key) return t(key);
    const [prefix = ''] = (lookupText(catalogue, 'editor.snapshot.restored') ?? '').split('{label}');
    if (prefix !== '' && label.startsWith(prefix)) {
      return t('editor.snapshot.restored', { label: labelShown(label.slice(prefix.length), t) });
    }
  }
  return label;
}

// What the history panel calls an entry: its label (a label the page
// records, in the page's language), else its source's name, else the raw
// source.
export function entryName(
  entry: Pick<HistoryEntry, 'label' | 'source'>,
  t: (key: string, args?: Record<string, unknown>) => string,
): string {
  if (entry.label) return labelShown(entry.label, t);
  const key = SOURCE_KEYS[entry.source];
  return key ? t(key) : entry.source;
}

export type EntryDay = { day: 'today' | 'yesterday'; time: string } | { day: 'other'; date: string };

// When an entry was made, as the panel shows it, in the local time zone.
export function entryDay(timestamp: number, now: number, locale: Locale): EntryDay {
  const at = new Date(timestamp);
  const time = formatTime(at);
  const dayStart = (ms: number) => {
    const d = new Date(ms);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const today = dayStart(now);
  const day = dayStart(timestamp);
  if (day === today) return { day: 'today', time };
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return { day: 'yesterday', time };
  return { day: 'other', date: formatDateTime(at, { now: new Date(now) }, locale) };
}
