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
// Pages without the handler (the sign-in window, a plain browser, tests)
// fail every call with NO_BRIDGE.

export type ReplyEnvelope = { ok: unknown } | { err: unknown };

export type CommandArgs = Record<string, unknown>;

export const NO_BRIDGE = 'no command bridge in this page';
export const BAD_REPLY = 'the program sent a malformed reply';

interface MessageHandler {
  postMessage(message: { cmd: string; args: CommandArgs }): Promise<unknown>;
}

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

// Calls a program command or a shell operation and resolves with its result.
// A failure rejects with the error exactly as the program sent it.
export async function invokeRaw<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw NO_BRIDGE;
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw rejectionText(error);
  }
  return unwrapReply(reply) as T;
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
