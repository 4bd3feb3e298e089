// The project page's plain rules: the folder of a project path, names and
// tags of files, milestone dates and the order of the file groups.

import { translate } from '../../shared/core';
import { formatDate, toDate } from '../../shared/dates';

export function projectFolder(path: string): string {
  return path.replace(/\/_project\.md$/, '').replace(/\/+$/, '');
}

export function folderName(folder: string): string {
  return folder.split(/[/\\]/).filter(Boolean).at(-1) ?? '';
}

// The short tag of a file name: its extension, upper case, 3 characters.
export function fileTag(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : 'md').toUpperCase().slice(0, 3) || 'MD';
}

// Today's local date as YYYY-MM-DD, the form of milestone dates.
export function todayText(now = new Date()): string {
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
}

export function milestoneDate(date: string): string {
  return toDate(date) ? formatDate(date, { weekday: true }) : date;
}

// The order of the file groups by status; other statuses follow, then files
// without one.
export const FILE_GROUP_ORDER = ['conflict', 'review', 'new', 'draft', 'done', 'stale'];

// Why the index set a file aside, in the page's language. The indexer
// stores its reasons as fixed Polish texts (the agents' search tools show
// them as they are); any other reason, such as a program's own message, is
// shown as it stands.
const SKIP_REASONS: readonly [RegExp, string][] = [
  [/^render eksportu — \.md jest źródłem \(poza indeksem wiedzy\)$/, 'exportRender'],
  [/^plik strukturalny \(TASKS\/STATUS\) — poza indeksem wiedzy$/, 'structural'],
  [/^mervoline_managed: config file excluded from index$/, 'managed'],
  [/^link prowadzi poza projekt — pominięty$/, 'outsideProject'],
  [/^nie jest zwykłym plikiem \(urządzenie, potok lub plik systemowy\) — pominięty$/, 'notRegular'],
  [/^plik za duży: (?<size>\d+) MiB \(limit (?<limit>\d+) MiB\) — pominięty$/, 'tooLarge'],
  [/^brak rozszerzenia$/, 'noExtension'],
  [/^nieobsługiwany typ: (?<ext>.*)$/, 'unsupportedType'],
  [/^brak pandoc \(DOCX\/PPTX\/ODT\/RTF\)$/, 'noPandoc'],
  [/^brak tesseract \(OCR obrazu\)$/, 'noTesseract'],
  [/^OCR obrazu nie powiódł się$/, 'imageOcrFailed'],
  [/^skan bez OCR \(brak pdftoppm\/tesseract\)$/, 'scanWithoutOcr'],
  [/^render PDF do OCR nie powiódł się$/, 'pdfRenderFailed'],
  [/^OCR nie wydobył tekstu$/, 'ocrNoText'],
];

export function skipReasonText(reason: string | null | undefined): string {
  const text = reason ?? '';
  for (const [pattern, key] of SKIP_REASONS) {
    const found = pattern.exec(text);
    if (found) return translate(`projectView.skipReason.${key}`, { ...found.groups });
  }
  return text;
}
