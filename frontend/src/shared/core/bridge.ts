// The raw bridge between a page and the desktop program.
//
// Every call from a page to the program goes through one script message
// handler that the program registers (with reply) in the web views of the
// `main` and `settings` windows:
//
//   window.webkit.messageHandlers.mervoline.postMessage({ cmd, args })
//
// returns a promise that settles with the reply envelope:
//
//   { ok: <JSON value> }   the call succeeded; the value is the result
//                          (null for a command without a result)
//   { err: <JSON value> }  the call failed; as a rule the value is the
//                          error text (a string), handed to the caller as is
//
// The program may also answer with the envelope as a JSON text; it is parsed
// here. A rejected promise (the program refused the call outright, for
// example because the page is not one of ours) is a failure whose error is
// the rejection's message.
//
// `cmd` is either the name of a program command (snake_case, "list_dir") or
// a shell operation written "<group>|<operation>" ("dialog|open",
// "window|start_dragging", "resources|close"); the "|" keeps the two apart.
// `args` is always a JSON object of named arguments.
//
// Shell operations the pages use, with their arguments and results:
//   dialog|open            { options }   -> path | [path] | null
//   dialog|confirm         { message, title, kind, okButtonLabel,
//                            cancelButtonLabel }          -> boolean
//   event|emit             { event, payload }             -> null
//   event|emit_to          { target, event, payload }     -> null
//   window|start_dragging  {}                             -> null
//   resources|close        { rid }                        -> null
//
// A program command whose arguments are large (their texts pass
// `LARGE_CALL` code units: a chat file of megabytes) goes in parts, so no
// one message holds the page for long: the JSON text of `args` is made a
// piece at a time (./json_pieces.ts) and posted in parts of about
// `PART_TEXT`, each as
//
//   { cmd, part: { call, index, last }, text }
//
// with the call's id, the part's number from 0 and `last` on the final one,
// each after the program's answer to the one before, which is { ok: null }
// for every part but the last. The program joins them into the one call
// (src/desktop/call_parts.h) and answers the last part with the command's
// answer; a part it refuses fails the call with that error.
//
// Pages without the handler (the sign-in window, a plain browser, tests)
// fail every call with NO_BRIDGE.

import { jsonLargerThan, jsonPieces } from './json_pieces';

export type ReplyEnvelope = { ok: unknown } | { err: unknown };

export type CommandArgs = Record<string, unknown>;

export const NO_BRIDGE = 'no command bridge in this page';
export const BAD_REPLY = 'the program sent a malformed reply';

interface CallPart {
  call: string;
  index: number;
  last: boolean;
}

type BridgeMessage = { cmd: string; args: CommandArgs } | { cmd: string; part: CallPart; text: string };

interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown>;
}

// Arguments whose texts pass this many code units go in parts of about
// `PART_TEXT` (a few milliseconds of the page's work each).
export const LARGE_CALL = 256 * 1024;
export const PART_TEXT = 256 * 1024;

function messageHandler(): MessageHandler | null {
  const host = globalThis as unknown as {
    webkit?: { messageHandlers?: { mervoline?: MessageHandler } };
  };
  return host.webkit?.messageHandlers?.mervoline ?? null;
}

// Reads a reply of the program: the envelope's result, or throws its error.
export function unwrapReply(reply: unknown): unknown {
  let envelope = reply;
  if (typeof envelope === 'string') {
    try {
      envelope = JSON.parse(envelope);
    } catch {
      throw BAD_REPLY;
    }
  }
  if (envelope !== null && typeof envelope === 'object') {
    if ('ok' in envelope) return (envelope as { ok: unknown }).ok;
    if ('err' in envelope) throw (envelope as { err: unknown }).err;
  }
  throw BAD_REPLY;
}

function rejectionText(error: unknown): unknown {
  if (error instanceof Error) return error.message;
  return error;
}

async function post(handler: MessageHandler, message: BridgeMessage): Promise<unknown> {
  try {
    return await handler.postMessage(message);
  } catch (error) {
    throw rejectionText(error);
  }
}

let lastCall = 0;
const pageCalls = `${Date.now().toString(36)}.${Math.random().toString(36).slice(2, 10)}`;

// A program command with large arguments, in parts; resolves with the
// answer to the last.
async function invokeInParts(handler: MessageHandler, cmd: string, args: CommandArgs): Promise<unknown> {
  lastCall += 1;
  const call = `${pageCalls}.${lastCall}`;
  const pieces = jsonPieces(args);
  let next = pieces.next();
  for (let index = 0; ; index += 1) {
    let text = '';
    while (!next.done && text.length < PART_TEXT) {
      text += next.value;
      next = pieces.next();
    }
    const last = next.done === true;
    const answer = unwrapReply(await post(handler, { cmd, part: { call, index, last }, text }));
    if (last) return answer;
  }
}

// Calls a program command or a shell operation and resolves with its result.
// A failure rejects with the error exactly as the program sent it.
export async function invokeRaw<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw NO_BRIDGE;
  if (!cmd.includes('|') && jsonLargerThan(args, LARGE_CALL)) {
    return (await invokeInParts(handler, cmd, args)) as T;
  }
  return unwrapReply(await post(handler, { cmd, args })) as T;
}

// A shell operation by group and operation name.
export function invokeShell<T = unknown>(group: string, operation: string, args: CommandArgs = {}): Promise<T> {
  return invokeRaw<T>(`${group}|${operation}`, args);
}

// Callback registration: a page-wide table of functions by number, for code
// that hands a callback's id around instead of the function (the event
// bridge keys its listeners this way).
export type Callback = (value: unknown) => void;

const callbacks = new Map<number, Callback>();
let nextCallbackId = 1;

export function registerCallback(callback: Callback, once = false): number {
  const id = nextCallbackId++;
  callbacks.set(id, (value) => {
    if (once) callbacks.delete(id);
    callback(value);
  });
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

export function runCallback(id: number, value: unknown): boolean {
  const callback = callbacks.get(id);
  if (!callback) return false;
  callback(value);
  return true;
}

// A handle on something the program holds for the page; closing it lets the
// program drop it.
export class Resource {
  readonly rid: number;

  constructor(rid: number) {
    this.rid = rid;
  }

  close(): Promise<void> {
    return invokeShell<void>('resources', 'close', { rid: this.rid });
  }
}
