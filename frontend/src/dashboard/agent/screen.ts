// Readers of an agent's terminal screen (its rows as texts, top to bottom):
// the numbered choice prompt it shows, whether it waits at one (the
// selection pointer at an option), its connection status and its activity
// line ("Thinking… (12s · 1.2k tokens)").

export interface PromptOption {
  key: string;
  label: string;
  desc?: string;
}

export interface ScreenPrompt {
  id: string;
  promptText: string;
  options: PromptOption[];
  preview?: string[];
}

const OPTION = /^\s*[│|]?\s*[❯>›▶]?\s*(\d+)\.\s+(.+?)\s*$/u;
const POINTER_OPTION = /^\s*[│|]?\s*❯\s*\d+\.\s+\S/u;
const NUMBERED = /^\s*[│|]?\s*\d+\b/u;
const HAS_WORD = /[\p{L}\p{N}]/u;
const HINT = /^(enter to|esc to|tab to|↑|↓|press )/i;

// The hash of a prompt's text: djb2 over UTF-16 code units, 32 bits, as
// lower-case hexadecimal.
export function promptId(text: string): string {
  let value = 5381;
  for (let i = 0; i < text.length; i++) value = (Math.imul(value, 33) + text.charCodeAt(i)) | 0;
  return (value >>> 0).toString(16);
}

// A line without one leading and one trailing frame bar, trimmed.
export function cleanLine(line: string): string {
  return line
    .replace(/^\s*[│|] ?/u, '')
    .replace(/ ?[│|]\s*$/u, '')
    .trim();
}

const emptyOfWords = (text: string) => !HAS_WORD.test(text);

interface OptionLine {
  index: number;
  number: number;
  label: string;
}

export function readScreenPrompt(lines: readonly string[]): ScreenPrompt | null {
  const options: OptionLine[] = [];
  lines.forEach((line, index) => {
    const match = OPTION.exec(line);
    if (match) options.push({ index, number: Number(match[1]), label: cleanLine(match[2] ?? '') });
  });
  if (options.length < 2) return null;

  // The longest run of consecutive numbers; the later one at equal length.
  let best: OptionLine[] = [];
  let run: OptionLine[] = [];
  for (const option of options) {
    const last = run[run.length - 1];
    run = last && option.number === last.number + 1 ? [...run, option] : [option];
    if (run.length >= best.length) best = run;
  }
  if (best.length < 2) return null;

  const isOption = (index: number) => OPTION.test(lines[index] ?? '');
  let questionIndex = -1;
  for (let i = best[0]!.index - 1; i >= 0; i--) {
    const cleaned = cleanLine(lines[i] ?? '');
    if (cleaned !== '' && !emptyOfWords(cleaned) && !isOption(i)) {
      questionIndex = i;
      break;
    }
  }
  const promptText = questionIndex >= 0 ? cleanLine(lines[questionIndex] ?? '') : '';

  const result: PromptOption[] = best.map((option, k) => {
    const next = best[k + 1];
    const end = next ? next.index : Math.min(lines.length, option.index + 4);
    const parts: string[] = [];
    for (let i = option.index + 1; i < end; i++) {
      const cleaned = cleanLine(lines[i] ?? '');
      if (cleaned === '' || emptyOfWords(cleaned) || isOption(i) || HINT.test(cleaned)) continue;
      parts.push(cleaned);
    }
    const entry: PromptOption = { key: String(option.number), label: option.label };
    if (parts.length > 0) entry.desc = parts.join(' ');
    return entry;
  });

  const prompt: ScreenPrompt = {
    id: [promptId(promptText), ...result.map((option) => `${option.key}.${option.label}`)].join('|'),
    promptText,
    options: result,
  };
  if (questionIndex >= 0) {
    const collected: string[] = [];
    for (let i = questionIndex - 1, scanned = 1; i >= 0 && scanned <= 60; i--, scanned++) {
      const line = lines[i] ?? '';
      if (NUMBERED.test(line)) {
        collected.push(cleanLine(line));
      } else if (collected.length > 0 || scanned >= 5) {
        break;
      }
    }
    if (collected.length > 0) prompt.preview = collected.reverse();
  }
  return prompt;
}

// The prompt the agent waits at: only when the selection pointer stands at
// a numbered option among the last 15 lines. Blank rows below the output
// are no lines of it: on a screen that is not full yet the prompt stands
// at the top, above them.
export function readScreenAsk(lines: readonly string[]): ScreenPrompt | null {
  let end = lines.length;
  while (end > 0 && (lines[end - 1] ?? '').trim() === '') end--;
  const tail = lines.slice(Math.max(0, end - 15), end);
  return tail.some((line) => POINTER_OPTION.test(line)) ? readScreenPrompt(tail) : null;
}

export interface ScreenStatus {
  key: string;
  args?: Record<string, string>;
}

export function readScreenStatus(rows: readonly string[]): ScreenStatus | null {
  const text = rows.join('\n');
  const retry = /API error[^\n]*?attempt\s+(\d+)\s*\/\s*(\d+)/i.exec(text);
  if (retry) return { key: 'chat.status.apiRetry', args: { n: retry[1]!, max: retry[2]! } };
  if (/\bAPI error\b/i.test(text)) return { key: 'chat.status.api' };
  if (/\boverloaded\b/i.test(text)) return { key: 'chat.status.overloaded' };
  if (/Retrying in \d+\s*s/i.test(text)) return { key: 'chat.status.connection' };
  return null;
}

export interface ScreenActivity {
  // Null: the default label (chat.activityDefault).
  label: string | null;
  seconds: number;
  tokens?: string;
  thoughtFor?: number;
}

export function readScreenActivity(rows: readonly string[]): ScreenActivity | null {
  for (const row of rows) {
    const match = /\((\d+)s\b([^)]*)\)/.exec(row);
    if (!match) continue;
    if (!/tokens?|thought for/i.test(match[2] ?? '') && !row.includes('…')) continue;
    const ellipsis = row.indexOf('…');
    const label = ellipsis >= 0 ? /([A-Za-zÀ-ž]+)$/.exec(row.slice(0, ellipsis)) : null;
    const activity: ScreenActivity = { label: label ? label[1]! : null, seconds: Number(match[1]) };
    const tokens = /([\d.,]+\s*[kKmM]?)\s*tokens?/.exec(row);
    if (tokens) activity.tokens = tokens[1]!.replace(/\s+/g, '');
    const thought = /thought for (\d+)\s*s/i.exec(row);
    if (thought) activity.thoughtFor = Number(thought[1]);
    return activity;
  }
  return null;
}
