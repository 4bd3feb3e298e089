// Parses what the view writes to its emulator in tasks of the page's own,
// so that no parse waits on a clamped timer.
//
// xterm.js 6.0.0 parses what it is given for 12 ms at a time and yields
// between these slices with a timer of 0 ms; WebKit runs a timer set by a
// timer, past the fifth of a chain, no sooner than 4 ms later, so a flood
// parsed over many slices left the page idle a good part of the time. The
// writer instead keeps the writes in order and parses them itself, through
// the emulator's parser (the member its own write buffer calls; synchronous),
// in pieces of at most `pieceBytes` that end on whole characters (the
// emulator's decoder drops a character split after a continuation byte
// 0x80), and yields between its tasks with a message to the page, which the
// engine runs at once. A frame that is due runs between two tasks (the
// engine gives its rendering precedence over posted tasks), so the length
// of a task is what a frame may wait: while the screen is drawn, a task
// parses for `sliceMs`; while it is held (`held`), its frames draw nothing
// and a task parses until `heldGapMs` after the start of the last frame
// (`lastFrame`), at least one piece. Right after a frame that drew the
// screen, which takes tens of milliseconds, that is a piece or so, and the
// next frame comes soon after it. Each write's `done` runs once all of it
// is parsed, in the order of the writes.
//
// The parser is reached through the emulator's core, which its public
// interface does not show. Without the members this relies on, every write
// goes to the emulator's own `write` as it is (its own timing; nothing else
// changes). Bytes written to the emulator directly, past the writer, keep
// their place: while the emulator's own buffer holds any, the writer's next
// write is handed to it too, behind them, and the writer waits for its
// parse. A parser that throws loses the rest of that piece (the emulator's
// own write would stop there for good), the sequence it was in is
// cancelled, and the error is reported without stopping the writer; a
// parser handler that works asynchronously holds the writer until it
// settles, as the emulator's own write does.
//
// After `dispose` nothing more is parsed and no `done` runs.

import { pieceEnd } from './output_feed';

type Data = Uint8Array | string;
type ParseResult = void | Promise<boolean>;

// The emulator as the writer uses it: its public write, and the parser
// reached through its core when the core has it.
export interface WriterTerminal {
  write(data: Data, done?: () => void): void;
}

export interface DirectParser {
  // Parses the data at once; a promise when a handler paused the parser,
  // which resumes on a call with the same data and the promise's value.
  parse(data: Data, resumed?: boolean): ParseResult;
  // Whether the emulator's own write buffer holds nothing to parse.
  idle(): boolean;
}

export interface WriterOptions {
  // How long a task parses while the screen is drawn.
  sliceMs?: number;
  // While the screen is held: a task parses until this long after the start
  // of the last frame.
  heldGapMs?: number;
  held?: () => boolean;
  // The start of the last frame, in the clock's milliseconds; the default
  // follows the page's animation frames while writes wait.
  lastFrame?: () => number;
  pieceBytes?: number;
  clock?: () => number;
  // Runs `run` in a task of its own, soon; the default posts a message.
  post?: (run: () => void) => void;
  // Told of an error thrown by the parser.
  report?: (error: unknown) => void;
  // Runs the parsing of each task (the caller may defer the emulator's
  // work for each line to its end); the default runs it as it is.
  batch?: (work: () => void) => void;
}

export interface TerminalWriter {
  write(data: Data, done?: () => void): void;
  // Whether writes are parsed by the writer's own tasks.
  readonly direct: boolean;
  dispose(): void;
}

export const DEFAULT_SLICE_MS = 8;
export const DEFAULT_HELD_GAP_MS = 30;
export const DEFAULT_PIECE_BYTES = 16 * 1024;

interface Core {
  _inputHandler?: { parse?: unknown };
  _writeBuffer?: { _writeBuffer?: unknown };
}

// The parser of an xterm.js terminal, when its core has the members above.
export function directParser(terminal: unknown): DirectParser | null {
  const core = (terminal as { _core?: Core } | null)?._core;
  const handler = core?._inputHandler;
  const buffer = core?._writeBuffer;
  if (!handler || typeof handler.parse !== 'function' || !buffer || !Array.isArray(buffer._writeBuffer)) return null;
  const parse = handler.parse as (data: Data, resumed?: boolean) => ParseResult;
  return {
    parse: (data, resumed) => parse.call(handler, data, resumed),
    // (The buffer's array is replaced as it is trimmed: read it each time.)
    idle: () => (buffer._writeBuffer as unknown[]).length === 0,
  };
}

// A task of its own through a message to the page itself: not clamped as
// chained timers are, and cheaper than a message channel, whose messages
// the engine routes through another process (200 chained: 2-4 ms against
// 80-100 ms). Only the page's own messages of this writer are taken.
export function messagePoster(target: Window = window): { post: (run: () => void) => void; close: () => void } {
  const token = `mvl-terminal-writer:${Math.random().toString(36).slice(2)}`;
  const waiting: (() => void)[] = [];
  const onMessage = (event: MessageEvent) => {
    if (event.source !== target || event.data !== token) return;
    event.stopImmediatePropagation();
    waiting.shift()?.();
  };
  target.addEventListener('message', onMessage);
  return {
    post: (run) => {
      waiting.push(run);
      target.postMessage(token, '*');
    },
    close: () => {
      waiting.length = 0;
      target.removeEventListener('message', onMessage);
    },
  };
}

// The start of the page's last animation frame, followed while `watch` is
// called again within each frame (while writes wait); none known: -Infinity.
function frameWatcher(): { last: () => number; watch: () => void; stop: () => void } {
  let last = -Infinity;
  let frame: number | null = null;
  let wanted = false;
  const tick = (time: number) => {
    frame = null;
    last = time;
    if (wanted) {
      wanted = false;
      frame = requestAnimationFrame(tick);
    }
  };
  return {
    last: () => last,
    watch: () => {
      if (typeof requestAnimationFrame !== 'function') return;
      if (frame === null) frame = requestAnimationFrame(tick);
      else wanted = true;
    },
    stop: () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      wanted = false;
    },
  };
}

const CANCEL = new Uint8Array([0x18]);

const isPromise = (value: unknown): value is Promise<boolean> =>
  typeof value === 'object' && value !== null && typeof (value as { then?: unknown }).then === 'function';

const reportOnConsole = (error: unknown) => console.error('terminal output could not be parsed:', error);

interface Write {
  data: Data;
  offset: number;
  done?: () => void;
}

export function createTerminalWriter(
  terminal: WriterTerminal,
  parser: DirectParser | null,
  options: WriterOptions = {},
): TerminalWriter {
  if (!parser) {
    return { write: (data, done) => terminal.write(data, done), direct: false, dispose: () => {} };
  }
  const sliceMs = Math.max(0, options.sliceMs ?? DEFAULT_SLICE_MS);
  const heldGapMs = Math.max(0, options.heldGapMs ?? DEFAULT_HELD_GAP_MS);
  const screenHeld = options.held ?? (() => false);
  const pieceBytes = Math.max(1, options.pieceBytes ?? DEFAULT_PIECE_BYTES);
  const clock = options.clock ?? (() => performance.now());
  const frames = options.lastFrame ? null : frameWatcher();
  const lastFrame = options.lastFrame ?? frames!.last;
  const report = options.report ?? reportOnConsole;
  const batch = options.batch ?? ((work: () => void) => work());
  const channel = options.post ? null : messagePoster();
  const post = options.post ?? channel!.post;
  const writes: Write[] = [];
  let head = 0;
  let posted = false;
  // A write handed to the emulator's own buffer, or a paused parse, is
  // under way.
  let busy = false;
  let disposed = false;

  const schedule = () => {
    if (posted || busy || disposed || head === writes.length) return;
    posted = true;
    frames?.watch();
    post(run);
  };

  // The write at the head is parsed up to `end`.
  const advance = (write: Write, end: number) => {
    write.offset = end;
    if (end < write.data.length) return;
    writes[head] = undefined as unknown as Write; // not kept alive once parsed
    head += 1;
    if (head === writes.length || head > 1024) {
      writes.splice(0, head);
      head = 0;
    }
    write.done?.();
  };

  const parse = (piece: Data, resumed?: boolean): ParseResult => {
    try {
      return parser.parse(piece, resumed);
    } catch (error) {
      report(error);
      // The parser stopped within the sequence whose handler threw: a CAN
      // ends the sequence, so that the bytes after it are read afresh.
      try {
        parser.parse(CANCEL);
      } catch {
        // nothing more to do: the next piece is parsed as it comes
      }
      return undefined;
    }
  };

  // A handler paused the parser: it resumes once the promise settles.
  const resume = (write: Write, piece: Data, end: number, pending: Promise<boolean>) => {
    busy = true;
    pending
      .then(
        (value) => value,
        (error: unknown) => {
          report(error);
          return false;
        },
      )
      .then((value) => {
        if (disposed) return;
        const again = parse(piece, value);
        if (isPromise(again)) {
          resume(write, piece, end, again);
          return;
        }
        busy = false;
        advance(write, end);
        schedule();
      });
  };

  function run(): void {
    posted = false;
    if (disposed || busy) return;
    batch(parseSlice);
    schedule();
  }

  // Parses for one task's time; stops early where a write waits on another.
  function parseSlice(): void {
    const start = clock();
    while (head < writes.length && !disposed) {
      const write = writes[head]!;
      if (!parser!.idle()) {
        // Bytes written past the writer wait in the emulator: this write
        // goes behind them.
        busy = true;
        const rest =
          typeof write.data === 'string' ? write.data.slice(write.offset) : write.data.subarray(write.offset);
        terminal.write(rest, () => {
          if (disposed) return;
          busy = false;
          advance(write, write.data.length);
          // (Its buffer is done with this write only after the callback.)
          schedule();
        });
        return;
      }
      const end = typeof write.data === 'string' ? write.data.length : pieceEnd(write.data, write.offset, pieceBytes);
      const piece =
        typeof write.data === 'string'
          ? write.data.slice(write.offset)
          : write.offset === 0 && end === write.data.length
            ? write.data
            : write.data.subarray(write.offset, end);
      const result = piece.length > 0 ? parse(piece) : undefined;
      if (isPromise(result)) {
        resume(write, piece, end, result);
        return;
      }
      advance(write, end);
      const now = clock();
      if (now >= (screenHeld() ? lastFrame() + heldGapMs : start + sliceMs)) break;
    }
  }

  return {
    write(data, done) {
      if (disposed) return;
      writes.push({ data, offset: 0, done });
      schedule();
    },
    direct: true,
    dispose() {
      disposed = true;
      writes.length = 0;
      head = 0;
      channel?.close();
      frames?.stop();
    },
  };
}
