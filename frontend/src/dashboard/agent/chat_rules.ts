// The rules of the session chat view, kept apart from its component so they
// can be tested alone: de-duplication of replayed transcript lines, grouping
// into turns and their durations, the keystrokes of answers and messages,
// the slash menu's matches, attachments, file cards, option texts and the
// line diff of edits.

import type { PromptOption, ScreenPrompt } from './screen';
import type { TranscriptItem } from './transcript';
import { pasteText } from './terminal_input';

export type WorkItem = Extract<TranscriptItem, { kind: 'thinking' | 'tool' | 'result' }>;
type TextItem = Extract<TranscriptItem, { kind: 'text' }>;

// A turn's items in the order they came: runs of work (thinking, tools,
// results) between the texts of the answer.
export type TurnSegment = { kind: 'work'; items: WorkItem[] } | { kind: 'text'; item: TextItem };

export type ChatGroup =
  | { kind: 'user'; id: string; text: string }
  | { kind: 'file'; id: string; path: string }
  | { kind: 'turn'; turnId: string; work: WorkItem[]; texts: TextItem[]; segments: TurnSegment[] };

// The key a transcript line is known by: its `uuid`, else the whole line.
export function transcriptKey(line: string): string {
  try {
    const parsed: unknown = JSON.parse(line);
    if (parsed !== null && typeof parsed === 'object' && typeof (parsed as { uuid?: unknown }).uuid === 'string') {
      return (parsed as { uuid: string }).uuid;
    }
  } catch {
    // Not JSON: the line itself is the key.
  }
  return line;
}

// Record uuid -> time in milliseconds, for lines with a text uuid and a
// timestamp that parses.
export function recordTimes(lines: readonly string[]): Map<string, number> {
  const times = new Map<string, number>();
  for (const line of lines) {
    try {
      const parsed = JSON.parse(line) as { uuid?: unknown; timestamp?: unknown };
      if (typeof parsed?.uuid !== 'string' || typeof parsed.timestamp !== 'string') continue;
      const time = Date.parse(parsed.timestamp);
      if (!Number.isNaN(time)) times.set(parsed.uuid, time);
    } catch {
      // Lines that are not JSON have no time.
    }
  }
  return times;
}

// Items in groups: user messages and files alone, everything else in the
// turn of its turn id, placed where that turn's first item stands; within a
// turn, texts and runs of work keep their order.
export function groupTurns(items: readonly TranscriptItem[]): ChatGroup[] {
  const groups: ChatGroup[] = [];
  const turns = new Map<string, Extract<ChatGroup, { kind: 'turn' }>>();
  for (const item of items) {
    if (item.kind === 'user') {
      groups.push({ kind: 'user', id: item.id, text: item.text });
    } else if (item.kind === 'file') {
      groups.push({ kind: 'file', id: item.id, path: item.path });
    } else {
      let turn = turns.get(item.turnId);
      if (!turn) {
        turn = { kind: 'turn', turnId: item.turnId, work: [], texts: [], segments: [] };
        turns.set(item.turnId, turn);
        groups.push(turn);
      }
      const last = turn.segments[turn.segments.length - 1];
      if (item.kind === 'text') {
        turn.texts.push(item);
        turn.segments.push({ kind: 'text', item });
      } else {
        turn.work.push(item);
        if (last?.kind === 'work') last.items.push(item);
        else turn.segments.push({ kind: 'work', items: [item] });
      }
    }
  }
  return groups;
}

// Seconds between the earliest and the latest record of a turn's work, or
// null when none of its records has a time.
export function turnSeconds(work: readonly WorkItem[], times: ReadonlyMap<string, number>): number | null {
  const known = work
    .map((item) => times.get(item.id.split(':')[0] ?? ''))
    .filter((time): time is number => time !== undefined);
  if (known.length === 0) return null;
  return Math.max(0, Math.round((Math.max(...known) - Math.min(...known)) / 1000));
}

// The agent's last lines on its terminal screen, to show why it ended: at
// most `count` lines that are not blank, trailing blanks cut, without the
// terminal's own end marker.
export function lastScreenLines(rows: readonly string[], endMarker: string, count = 8): string[] {
  const lines = rows.map((row) => row.trimEnd()).filter((row) => row.trim() !== '' && row.trim() !== endMarker);
  return lines.slice(-count);
}

// A tool result's summary: whitespace collapsed, cut after 157 characters
// when longer than 160.
export function resultSummary(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > 160 ? `${flat.slice(0, 157)}…` : flat;
}

export const KNOWN_TOOLS = [
  'Edit',
  'MultiEdit',
  'Write',
  'NotebookEdit',
  'Read',
  'NotebookRead',
  'LS',
  'Bash',
  'BashOutput',
  'KillShell',
  'KillBash',
  'Grep',
  'Glob',
  'WebSearch',
  'WebFetch',
  'Task',
  'TodoWrite',
  'ExitPlanMode',
] as const;

export const isFreeTextOption = (option: PromptOption) => /type something|something else/i.test(option.label);
export const isChatAboutOption = (option: PromptOption) => /chat about this/i.test(option.label);

// Claude Code's own answers, by their English wording; `what` keeps the
// part the agent fills in (a command or a folder) as it wrote it.
const TRANSLATED_OPTIONS: [RegExp, string][] = [
  [/^yes$/i, 'chat.option.yes'],
  [/^no$/i, 'chat.option.no'],
  [/^type something$/i, 'chat.option.typeSomething'],
  [/^chat about this$/i, 'chat.option.chatAbout'],
  [/^yes, allow all edits(?: during this session)?$/i, 'chat.option.allowEdits'],
  [/^yes, and don['’]t ask again this session$/i, 'chat.option.dontAskSession'],
  [/^yes, and don['’]t ask again for (?<what>.+)$/i, 'chat.option.dontAskAgain'],
  [/^no, and tell claude what to do(?: differently)?$/i, 'chat.option.tellClaude'],
  [/^yes, proceed$/i, 'chat.option.proceed'],
  [/^no, keep planning$/i, 'chat.option.keepPlanning'],
];

// The text of an option button: without a trailing key hint and point;
// a translation key (with its argument `what`) for Claude Code's own answers.
export function optionText(label: string): { text: string; key?: string; what?: string } {
  const text = label
    .replace(/\s*\((?:shift\+tab|esc|tab|enter|ctrl\+\w+)\)\s*$/i, '')
    .replace(/\.$/, '')
    .trim();
  for (const [pattern, key] of TRANSLATED_OPTIONS) {
    const match = pattern.exec(text);
    if (!match) continue;
    const what = match.groups?.what?.trim();
    return what === undefined ? { text, key } : { text, key, what };
  }
  return { text };
}

// One step of keystrokes sent to the agent: text written, or a pause.
export type KeyStep = { data: string } | { pause: number };

export const CURSOR_DOWN = '\u001b[B';

// An option button: its number, then Enter.
export function answerSteps(option: PromptOption): KeyStep[] {
  return [{ data: option.key }, { pause: 120 }, { data: '\r' }];
}

// A text typed as the free-text answer at `position` among the options.
// Texts go as text only, like a paste into the terminal: their control
// characters but tab and line breaks are dropped, so none is read as a key.
export function freeTextSteps(position: number, text: string): KeyStep[] {
  const steps: KeyStep[] = [];
  for (let i = 0; i < position; i++) steps.push({ data: CURSOR_DOWN }, { pause: 60 });
  steps.push({ pause: 140 }, { data: pasteText(text) }, { pause: 200 }, { data: '\r' });
  return steps;
}

// A message: the text, then Enter.
export function messageSteps(text: string): KeyStep[] {
  return [{ data: pasteText(text) }, { pause: 140 }, { data: '\r' }];
}

// The position of the free-text option among a prompt's options, or -1.
export function freeTextPosition(prompt: ScreenPrompt | null): number {
  return prompt ? prompt.options.findIndex(isFreeTextOption) : -1;
}

// The extra Enter after a send: only when no transcript line came since and
// no prompt is on the screen, so that it never confirms a prompt the user
// has not seen.
export function wantsExtraEnter(linesAtSend: number, linesNow: number, promptOnScreen: boolean): boolean {
  return linesNow === linesAtSend && !promptOnScreen;
}

export interface SlashCommand {
  name: string;
  description: string;
}

// The slash commands that match the input, those starting with it first.
export function slashMatches(input: string, commands: readonly SlashCommand[]): SlashCommand[] {
  if (!input.startsWith('/') || /\s/.test(input)) return [];
  const whole = input.toLowerCase();
  const needle = whole.slice(1);
  const found = commands.filter((command) => command.name.toLowerCase().includes(needle));
  const first = found.filter((command) => command.name.toLowerCase().startsWith(whole));
  const rest = found.filter((command) => !command.name.toLowerCase().startsWith(whole));
  return [...first, ...rest].slice(0, 8);
}

// A control byte (C0, CR and LF among them, ESC, DEL, C1) in a path would
// reach the agent's terminal as a key: Enter, an escape sequence, Ctrl-C.
// Such a path is never typed.
// eslint-disable-next-line no-control-regex -- the control bytes are what it looks for
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
export const hasControlByte = (path: string) => CONTROL.test(path);

// A path as the agent reads it, as exactly one word: as it is when it holds
// only letters, digits and "_/.,:@%+=-", else in shell single quotes with
// each ' written '\''.
export function quotePath(path: string): string {
  if (/^[A-Za-z0-9_/.,:@%+=-]+$/.test(path)) return path;
  return `'${path.replace(/'/g, "'\\''")}'`;
}

// A refused name made readable: its control bytes as visible symbols.
export const visibleName = (path: string) =>
  Array.from(lastComponent(path) || path, (c) => {
    const code = c.charCodeAt(0);
    if (code < 0x20) return String.fromCharCode(0x2400 + code);
    return code === 0x7f ? '\u2421' : code <= 0x9f && code >= 0x80 ? '\ufffd' : c;
  }).join('');

// The input after attaching paths: each quoted as the agent must read it,
// after the text with single blanks around them; paths holding a control
// byte are left out (the caller says so).
export function insertPaths(input: string, paths: readonly string[]): string {
  const quoted = paths.filter((path) => !hasControlByte(path)).map(quotePath);
  if (quoted.length === 0) return input;
  const head = input.replace(/\s+$/, '');
  return `${head === '' ? '' : `${head} `}${quoted.join(' ')} `;
}

// The kind shown on a file card: a fixed name or a text key.
export function fileType(name: string): { text: string } | { key: string } {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return { key: 'chat.fileType.file' };
  const ext = name.slice(dot + 1).toLowerCase();
  if (ext === 'pdf') return { text: 'PDF' };
  if (['xlsx', 'xls', 'csv'].includes(ext)) return { key: 'chat.fileType.sheet' };
  if (['docx', 'doc', 'rtf'].includes(ext)) return { key: 'chat.fileType.document' };
  if (['pptx', 'ppt'].includes(ext)) return { key: 'chat.fileType.presentation' };
  if (['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'].includes(ext)) return { key: 'chat.fileType.image' };
  if (ext === 'md' || ext === 'markdown') return { text: 'Markdown' };
  if (ext === 'json') return { text: 'JSON' };
  if (['zip', 'tar', 'gz'].includes(ext)) return { key: 'chat.fileType.archive' };
  return { text: ext.toUpperCase() };
}

export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? '';
}

// The path a file card opens: relative paths under the tab's folder.
export function filePath(cwd: string | null | undefined, path: string): string {
  return cwd ? `${cwd.replace(/\/+$/, '')}/${path}` : path;
}

export type DiffRow = { type: 'ctx' | 'add' | 'del'; text: string };

// A line diff by the longest common subsequence.
export function lineDiff(oldText: string, newText: string): DiffRow[] {
  const a = oldText.split('\n');
  const b = newText.split('\n');
  const n = a.length;
  const m = b.length;
  // lcs[i][j]: the common subsequence length of a[i..] and b[j..].
  const lcs: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i]![j] = a[i] === b[j] ? lcs[i + 1]![j + 1]! + 1 : Math.max(lcs[i + 1]![j]!, lcs[i]![j + 1]!);
    }
  }
  const rows: DiffRow[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      rows.push({ type: 'ctx', text: a[i]! });
      i++;
      j++;
    } else if (lcs[i + 1]![j]! >= lcs[i]![j + 1]!) {
      rows.push({ type: 'del', text: a[i++]! });
    } else {
      rows.push({ type: 'add', text: b[j++]! });
    }
  }
  while (i < n) rows.push({ type: 'del', text: a[i++]! });
  while (j < m) rows.push({ type: 'add', text: b[j++]! });
  return rows;
}

// Markdown of an assistant text without HTML comments.
export function withoutHtmlComments(text: string): string {
  return text.replace(/<!--[\s\S]*?-->/g, '');
}
