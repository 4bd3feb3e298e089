// The event bridge: back-end events and events between the program's
// windows, by name.
//
// Delivery into a page: the program runs, in the web view,
//
//   window.__mvlEmit(name, payload, target)
//
// with the event's name ("files-changed", "agent-output:a3"), its JSON
// payload (null when it has none) and, for an event sent to one window or
// web view, that label (absent or null for events to everyone). The program
// delivers every back-end event and every `emit` to each web view that has
// the command bridge (the sender included), and an `emitTo` only to the web
// views of the target label. `__mvlEmit` returns nothing and never throws:
// a failing handler is reported on the console and the others still run.
//
// A JSON event of megabytes comes in parts instead, one script each, so
// that no single script holds the page for long:
//
//   window.__mvlEmitPart(name, index, last, text, target)
//
// with the pieces of the payload's JSON text in order (index 0, 1, ...;
// `last` on the final one). The page joins them and hands the event on as
// `__mvlEmit` would once the last has come. A part out of order, of
// another name or without its first (a page loaded while an event came)
// drops what was joined and is reported on the console: the event is lost,
// never delivered wrong.
//
// Listening is local to the page: `listen` keeps the handler until its
// unlisten function is called. A listener with a `target` option takes the
// events to everyone and those sent to that label; one without takes every
// event that reaches the page. Handlers get { event, id, payload }, where id
// is the number of the registration.

import { type CommandArgs, invokeShell, registerCallback, runCallback, unregisterCallback } from '../core';
import type { BackendEventName, EventPayload, SessionEventName } from './event_names';

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  // Only events to everyone or to this window or web view label.
  target?: string;
}

interface Registration {
  id: number;
  target: string | null;
}

const listeners = new Map<string, Registration[]>();

function dispatch(name: unknown, payload: unknown, target?: unknown): void {
  if (typeof name !== 'string') return;
  const registered = listeners.get(name);
  if (!registered) return;
  const addressed = typeof target === 'string' && target !== '' ? target : null;
  // A copy: handlers may unlisten (themselves or others) while this runs.
  for (const registration of [...registered]) {
    if (addressed !== null && registration.target !== null && registration.target !== addressed) {
      continue;
    }
    try {
      runCallback(registration.id, { event: name, id: registration.id, payload: payload ?? null });
    } catch (error) {
      console.error(`[events] handler of ${name} failed`, error);
    }
  }
}

// The engine's own decoder where it has one (one pass, no text between).
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

// The bytes of a base64 text; text that is not base64 gives no bytes.
export function decodeBase64(text: string): Uint8Array {
  if (fromBase64) {
    try {
      return fromBase64(text);
    } catch {
      return new Uint8Array(0);
    }
  }
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return new Uint8Array(0);
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The event being joined from its parts (one at a time: the program sends
// a large event's parts one after another, nothing between them).
interface Joining {
  name: string;
  next: number;
  pieces: string[];
}

export interface EventParts {
  // The payload once the last part has come; undefined before, and for a
  // part that does not belong (the event is then dropped).
  add(name: unknown, index: unknown, last: unknown, text: unknown): { payload: unknown } | undefined;
}

// The joining of one page's event parts.
export function eventParts(): EventParts {
  let joining: Joining | null = null;
  const refuse = (why: string) => {
    console.warn(`[events] an event in parts was dropped: ${why}`);
    joining = null;
    return undefined;
  };
  return {
    add(name, index, last, text) {
      if (typeof name !== 'string' || typeof index !== 'number' || typeof text !== 'string') {
        return refuse('a malformed part');
      }
      if (index === 0) joining = { name, next: 0, pieces: [] };
      if (!joining) return refuse(`part ${index} of ${name} came without the first`);
      if (joining.name !== name || joining.next !== index) {
        return refuse(`part ${index} of ${name} came after part ${joining.next - 1} of ${joining.name}`);
      }
      joining.pieces.push(text);
      joining.next += 1;
      if (last !== true) return undefined;
      const whole = joining.pieces.join('');
      joining = null;
      try {
        return { payload: JSON.parse(whole) };
      } catch {
        return refuse(`the parts of ${name} are no JSON text`);
      }
    },
  };
}

const pageParts = eventParts();

function dispatchPart(name: unknown, index: unknown, last: unknown, text: unknown, target?: unknown): void {
  const joined = pageParts.add(name, index, last, text);
  if (joined) dispatch(name, joined.payload, target);
}

function dispatchBytes(name: unknown, base64: unknown): void {
  if (typeof name !== 'string' || typeof base64 !== 'string' || !listeners.has(name)) return;
  dispatch(name, decodeBase64(base64));
}

declare global {
  interface Window {
    __mvlEmit?: (name: string, payload?: unknown, target?: string | null) => void;
    __mvlEmitBytes?: (name: string, base64: string) => void;
    __mvlEmitPart?: (name: string, index: number, last: boolean, text: string, target?: string | null) => void;
  }
}

// The entry points the program calls, installed when this module loads.
(globalThis as { __mvlEmit?: typeof dispatch }).__mvlEmit = dispatch;
(globalThis as { __mvlEmitBytes?: typeof dispatchBytes }).__mvlEmitBytes = dispatchBytes;
(globalThis as { __mvlEmitPart?: typeof dispatchPart }).__mvlEmitPart = dispatchPart;

function unregister(name: string, id: number): void {
  unregisterCallback(id);
  const registered = listeners.get(name);
  if (!registered) return;
  const rest = registered.filter((registration) => registration.id !== id);
  if (rest.length > 0) listeners.set(name, rest);
  else listeners.delete(name);
}

function register<T>(
  name: string,
  handler: EventHandler<T>,
  options: ListenOptions | undefined,
  once: boolean,
): UnlistenFn {
  const id: number = registerCallback((value) => {
    if (once) unregister(name, id);
    handler(value as BridgeEvent<T>);
  });
  const registered = listeners.get(name) ?? [];
  registered.push({ id, target: options?.target ?? null });
  listeners.set(name, registered);
  return () => unregister(name, id);
}

// The names a page listens to: the back end's events and per-session events
// (event_names.ts) and the shell's own window and drag events (below).
export type EventName = BackendEventName | SessionEventName | ShellEventName;

// Calls `handler` for every later event of this name; resolves with the
// function that stops it. Views call that function when they unmount.
export function listen<N extends EventName>(
  name: N,
  handler: EventHandler<EventPayload<N>>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  return Promise.resolve(register(name, handler, options, false));
}

// Like `listen`, for the first event only.
export function once<N extends EventName>(
  name: N,
  handler: EventHandler<EventPayload<N>>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  return Promise.resolve(register(name, handler, options, true));
}

// Sends an event to every window of the program (this page included).
export function emit(name: string, payload?: unknown): Promise<void> {
  const args: CommandArgs = { event: name, payload: payload ?? null };
  return invokeShell<void>('event', 'emit', args);
}

// Sends an event to the web views of one window or web view label.
export function emitTo(target: string, name: string, payload?: unknown): Promise<void> {
  const args: CommandArgs = { target, event: name, payload: payload ?? null };
  return invokeShell<void>('event', 'emit_to', args);
}

// The program's own events about windows and web views. The drag events
// carry { paths: [text], position: { x, y } } (`paths` on enter and drop
// only); the others carry what their names say, or null.
export const ShellEvent = {
  WINDOW_RESIZED: 'window:resized',
  WINDOW_MOVED: 'window:moved',
  WINDOW_CLOSE_REQUESTED: 'window:close-requested',
  WINDOW_DESTROYED: 'window:destroyed',
  WINDOW_FOCUS: 'window:focus',
  WINDOW_BLUR: 'window:blur',
  WINDOW_SCALE_FACTOR_CHANGED: 'window:scale-change',
  WINDOW_THEME_CHANGED: 'window:theme-changed',
  WINDOW_CREATED: 'window:created',
  WEBVIEW_CREATED: 'webview:created',
  DRAG_ENTER: 'drag:enter',
  DRAG_OVER: 'drag:over',
  DRAG_DROP: 'drag:drop',
  DRAG_LEAVE: 'drag:leave',
} as const;

export type ShellEventName = (typeof ShellEvent)[keyof typeof ShellEvent];

// Starts moving the calling window with the pointer (the dashboard's tab
// bar and the editing view's bar).
export function startDragging(): Promise<void> {
  return invokeShell<void>('window', 'start_dragging');
}
