// Claude Code transcript lines (one JSON object each) read as display items
// of the agent tab: the user's messages, the assistant's texts, thinking,
// tool uses with their results and edits, and the deliverable files named
// anywhere in the conversation. Items keep transcript order; every item but
// a user message carries the id of the turn it belongs to.
//
// What the user did not type is left out as the back end's condensation of
// a session leaves it out: side chains (a subagent's prompt and work), the
// lines Claude Code adds itself (`isMeta`), its `<system-reminder>` blocks
// inside a message, and its slash command echoes ("<command-…",
// "<local-command…").

export interface EditHunk {
  old: string;
  new: string;
}

export interface ToolEdit {
  file: string;
  hunks: EditHunk[];
}

export type ToolStatus = 'pending' | 'ok' | 'error';

export type TranscriptItem =
  | { kind: 'file'; id: string; turnId: string; path: string }
  | { kind: 'text'; id: string; turnId: string; text: string }
  | { kind: 'thinking'; id: string; turnId: string; text: string }
  | {
      kind: 'tool';
      id: string;
      turnId: string;
      tool: string;
      label: string;
      detail: string;
      status: ToolStatus;
      edit?: ToolEdit;
    }
  | { kind: 'result'; id: string; turnId: string; toolUseId: string; ok: boolean; summary: string }
  | { kind: 'user'; id: string; text: string };

type ToolItem = Extract<TranscriptItem, { kind: 'tool' }>;
type Json = Record<string, unknown>;

const DELIVERABLE = /deliverables\/[\p{L}\p{N}._/-]+\.[A-Za-z0-9]{1,6}/gu;
const DETAIL_KEYS = ['file_path', 'path', 'command', 'pattern', 'query', 'url', 'notebook_path', 'prompt'];

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function str(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

// The text of a content value: texts as they are, lists concatenated, an
// object's `text`.
export function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) {
    return value
      .map((element) => {
        if (typeof element === 'string') return element;
        if (!isObject(element)) return '';
        return str(element.text) ?? str(element.content) ?? '';
      })
      .join('');
  }
  if (isObject(value)) return str(value.text) ?? '';
  return '';
}

// A message's text without Claude Code's reminder blocks; an unclosed
// block hides the rest of the text.
export function withoutSystemReminders(text: string): string {
  let out = '';
  let from = 0;
  for (;;) {
    const open = text.indexOf('<system-reminder>', from);
    if (open < 0) break;
    out += text.slice(from, open);
    const close = text.indexOf('</system-reminder>', open);
    if (close < 0) return out;
    from = close + '</system-reminder>'.length;
  }
  return out + text.slice(from);
}

// The text of a user message as the user typed it, or null for one that
// holds nothing they typed.
function typedText(content: unknown): string | null {
  const text = withoutSystemReminders(typeof content === 'string' ? content : valueText(content)).trim();
  if (text === '' || text.startsWith('<command-') || text.startsWith('<local-command')) return null;
  return text;
}

function contentList(value: unknown): unknown[] {
  if (value === null || value === undefined) return [];
  return Array.isArray(value) ? value : [value];
}

function toolEdit(name: string, input: Json): ToolEdit | undefined {
  const file = str(input.file_path) ?? str(input.path) ?? '';
  if (name === 'Edit') {
    const oldText = str(input.old_string);
    const newText = str(input.new_string);
    if (oldText === undefined && newText === undefined) return undefined;
    return { file, hunks: [{ old: oldText ?? '', new: newText ?? '' }] };
  }
  if (name === 'Write') {
    const content = str(input.content);
    return content === undefined ? undefined : { file, hunks: [{ old: '', new: content }] };
  }
  if (name === 'MultiEdit' && Array.isArray(input.edits)) {
    const hunks = input.edits
      .filter(isObject)
      .map((edit) => ({ old: str(edit.old_string) ?? '', new: str(edit.new_string) ?? '' }))
      .filter((hunk) => hunk.old !== '' || hunk.new !== '');
    return hunks.length > 0 ? { file, hunks } : undefined;
  }
  return undefined;
}

export function parseTranscriptItems(lines: readonly string[]): TranscriptItem[] {
  const items: TranscriptItem[] = [];
  const turnOfTool = new Map<string, string>();
  const toolItems = new Map<string, ToolItem>();
  const seenFiles = new Set<string>();

  lines.forEach((line, r) => {
    if (line.trim() === '') return;
    let record: unknown;
    try {
      record = JSON.parse(line);
    } catch {
      return;
    }
    if (!isObject(record)) return;
    if (record.isSidechain === true || record.isMeta === true) return;
    const recordId = str(record.uuid) ?? `rec${r}`;
    const message = isObject(record.message) ? record.message : undefined;

    for (const match of line.matchAll(DELIVERABLE)) {
      if (seenFiles.has(match[0])) continue;
      seenFiles.add(match[0]);
      items.push({ kind: 'file', id: `file:${match[0]}`, turnId: recordId, path: match[0] });
    }

    const parent = str(record.parentUuid);
    if (record.type === 'assistant' && message) {
      const turnId = str(record.requestId) ?? parent ?? recordId;
      contentList(message.content).forEach((element, v) => {
        const id = `${recordId}:${v}`;
        if (typeof element === 'string') {
          if (element !== '') items.push({ kind: 'text', id, turnId, text: element });
          return;
        }
        if (!isObject(element)) return;
        if (element.type === 'thinking') {
          items.push({ kind: 'thinking', id, turnId, text: str(element.thinking) ?? '' });
        } else if (element.type === 'text') {
          items.push({ kind: 'text', id, turnId, text: str(element.text) ?? '' });
        } else if (element.type === 'tool_use') {
          const tool = str(element.name) ?? 'tool';
          const input = isObject(element.input) ? element.input : {};
          const detail = DETAIL_KEYS.map((key) => str(input[key])).find((value) => value !== undefined) ?? '';
          const item: ToolItem = { kind: 'tool', id, turnId, tool, label: tool, detail, status: 'pending' };
          const edit = toolEdit(tool, input);
          if (edit) item.edit = edit;
          items.push(item);
          const useId = str(element.id);
          if (useId !== undefined) {
            turnOfTool.set(useId, turnId);
            toolItems.set(useId, item);
          }
        }
      });
      return;
    }

    if (record.type === 'user' && message) {
      const content = message.content;
      const results = Array.isArray(content)
        ? content.filter((element): element is Json => isObject(element) && element.type === 'tool_result')
        : [];
      const useResult = record.toolUseResult;
      const useResultFailed = isObject(useResult) && useResult.is_error === true;
      if (results.length > 0) {
        results.forEach((result, x) => {
          const toolUseId = str(result.tool_use_id) ?? '';
          const ok = !(result.is_error === true || useResultFailed);
          const turnId = turnOfTool.get(toolUseId) ?? parent ?? recordId;
          items.push({
            kind: 'result',
            id: `${recordId}:tr:${x}`,
            turnId,
            toolUseId,
            ok,
            summary: valueText(result.content),
          });
          const tool = toolItems.get(toolUseId);
          if (tool) tool.status = ok ? 'ok' : 'error';
        });
      } else if (isObject(useResult) || Array.isArray(useResult)) {
        items.push({
          kind: 'result',
          id: `${recordId}:tr:0`,
          turnId: parent ?? recordId,
          toolUseId: '',
          ok: !useResultFailed,
          summary: valueText(useResult),
        });
      } else {
        const text = typedText(content);
        if (text !== null) items.push({ kind: 'user', id: recordId, text });
      }
    }
  });
  return items;
}
