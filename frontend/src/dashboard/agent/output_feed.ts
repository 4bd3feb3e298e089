// Feeds an agent's terminal output into its emulator without holding up the
// page.
//
// The back end sends the output as chunks of bytes. Handing every chunk to
// the emulator on its own costs a write per chunk and lets the emulator's
// queue grow without bound while the page is busy drawing. The feed instead
// keeps the chunks in arrival order and, once per animation frame, joins
// what is waiting into one byte buffer and writes it with a completion
// callback (the bytes of a single chunk go over as they are, without a
// copy: a stream allocates enough as it is). At most a limit of bytes is
// handed over and not yet parsed (a chunk that does not fit is split, its
// rest handed over later); the next write waits for the callbacks, so the
// emulator holds a bounded amount and the rest waits here. What is handed
// over goes in writes of at most `maxWrite` bytes: the emulator parses one
// write at a time and yields to the page between writes once its time slice
// is over.
//
// The limit follows the frames the page draws. Each frame of a stream costs
// a nearly fixed time to draw the screen and a time to parse that grows with
// the bytes handed over; so while output streams the feed watches every
// frame, takes the limit down in proportion when frames come slower than
// `frameTarget`, and up in proportion (by a quarter at most) when they come
// within it and the emulator has parsed all it was given. (Growing only on
// frames well within the target held the limit low on a machine whose
// screen alone takes most of the target, and its output at two thirds of
// the rate.) The limit starts small, as the engine runs code it has not
// optimised yet slowly at the start of a stream, and grows to as many bytes
// as the frames allow once the emulator runs fast. A page that draws no
// frames (hidden) gets its frames from a timer; intervals that long are a
// pause, not a measure of load.
//
// The feed tells the back end what the emulator has parsed
// (`acknowledge`): the output bytes among those confirmed, its own texts not
// counted, once at least `ackStep` of them wait to be told or nothing is in
// flight any more. The back end stops reading the agent while the page lags
// a window behind, so neither side holds more than that window.
//
// During a flood the feed holds the screen between draws. Each frame of a
// flood otherwise costs a redraw of the emulator's rows (style, layout and
// paint of every row, more than the emulator's parser gets of the frame), so
// while the emulator has not parsed what it was given, or more bytes wait,
// the feed opens the emulator's synchronized output (`CSI ? 2026 h`, bytes
// of its own, not acknowledged) before its writes and closes it (`CSI ? 2026
// l`) once it has been open `holdMs`, once everything handed over is parsed
// and nothing more waits, or when `release` is called (a resize, a key, the
// tab shown again). After closing it the feed opens no hold until the close
// is parsed and the screen has been drawn, and until then hands over no
// more than `drawAhead` bytes after the close (none by default): bytes
// parsed after the close and after the draw would be drawn again the next
// frame, a second draw of the screen for each hold. The caller tells the
// feed of each draw (`drawn`, the emulator's render event), and the next
// hold opens at once, with no more than `afterDraw` bytes, so that the
// frame the draw made late is not made later by a full slice of parsing;
// without that news (a terminal that draws nothing) the frame after the
// next counts as drawn. A write too large to be parsed within a frame is a
// flood of its own and held too. A held frame draws nothing, so a slow one
// does not lower the limit; the limit doubles when the emulator has run out
// of bytes. Agents use the mode themselves: the feed follows theirs through
// the bytes it hands over (sync_output.ts),
// opens no hold while the agent's is open, never closes one the agent
// opened, and puts its own bytes only where they fall between the agent's
// sequences and characters.
//
// Every write ends on a whole UTF-8 character: the end of a character split
// between chunks waits for the bytes that complete it.
//
// Nothing is dropped or reordered: texts (the end and error lines of the
// view) go through the same queue as the output, encoded as UTF-8.
// After `dispose` nothing more is written or acknowledged.

import { createSyncTracker } from './sync_output';

export interface FeedSink {
  // Writes the bytes; `done` runs once the sink has taken them in.
  write(data: Uint8Array, done: () => void): void;
}

// Runs `run` once, soon (the next animation frame); returns a cancel.
export type FeedScheduler = (run: () => void) => () => void;

export interface FeedOptions {
  // The bounds of the limit of bytes handed to the sink and not yet
  // confirmed, and where it starts.
  maxInFlight?: number;
  minInFlight?: number;
  startInFlight?: number;
  // The frame interval (ms) the limit is kept to while output streams.
  frameTarget?: number;
  // Milliseconds of a monotonic clock.
  clock?: () => number;
  // The largest single write; larger buffers are handed over in slices.
  maxWrite?: number;
  schedule?: FeedScheduler;
  // Told the number of output bytes the sink has taken in since it was last
  // told (at least `ackStep`, or all once nothing is in flight).
  acknowledge?: (bytes: number) => void;
  ackStep?: number;
  // The longest time (ms) the screen is held during a flood; 0: never held.
  holdMs?: number;
  // The bytes handed over after a close of the hold until it is drawn, and
  // at once after the draw.
  drawAhead?: number;
  afterDraw?: number;
}

export interface OutputFeed {
  // Queues one output payload (an array of byte values, or bytes); anything
  // else is ignored. Values outside 0..255 wrap as in a byte array.
  push(payload: unknown): void;
  // Queues a text, written after everything queued before it.
  pushText(text: string): void;
  // Bytes queued and not yet handed to the sink.
  queued(): number;
  // Ends the feed's hold of the screen, so that what is parsed is drawn.
  release(): void;
  // Tells the feed that the screen has just been drawn.
  drawn(): void;
  dispose(): void;
}

export const DEFAULT_MAX_IN_FLIGHT = 2 * 1024 * 1024;
export const DEFAULT_MIN_IN_FLIGHT = 8 * 1024;
export const DEFAULT_START_IN_FLIGHT = 16 * 1024;
export const DEFAULT_MAX_WRITE = 32 * 1024;
export const DEFAULT_FRAME_TARGET = 36;
export const DEFAULT_ACK_STEP = 64 * 1024;
export const DEFAULT_HOLD_MS = 60;
export const DEFAULT_DRAW_AHEAD = 0;
export const DEFAULT_AFTER_DRAW = 64 * 1024;
// A write this large is a flood even when nothing else waits: the emulator
// parses it over several frames.
export const FLOOD_BYTES = 256 * 1024;

export const HOLD = new TextEncoder().encode('\u001b[?2026h');
export const RELEASE = new TextEncoder().encode('\u001b[?2026l');

// Frames further apart than this are a pause (a hidden page, a stalled
// stream), not a sign of load.
const PAUSE_MS = 200;
const GROWTH = 1.25;

// The next animation frame, with a timer behind it: a page that draws no
// frames (a hidden window) still takes its output in.
export const frameScheduler: FeedScheduler = (run) => {
  let fired = false;
  const once = () => {
    if (fired) return;
    fired = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, 250);
  return () => {
    fired = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

type Chunk = ArrayLike<number>;

const encoder = new TextEncoder();
const NOTHING = new Uint8Array(0);

// The length of the longest start of `bytes[0, end)` that ends on a whole
// UTF-8 character; a broken sequence counts as whole (nothing completes it).
export function wholeCharacters(bytes: Uint8Array, end = bytes.length): number {
  for (let i = end - 1; i >= 0 && i >= end - 4; i -= 1) {
    const b = bytes[i]!;
    if ((b & 0xc0) === 0x80) continue;
    const size = b >= 0xf8 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    return size > end - i ? i : end;
  }
  return end;
}

// The end of a write of `bytes` from `offset` of at most `size` bytes, on a
// whole character (past `size` only when a character is larger).
export function pieceEnd(bytes: Uint8Array, offset: number, size: number): number {
  let end = Math.min(bytes.length, offset + size);
  if (end < bytes.length) {
    const cut = wholeCharacters(bytes, end);
    if (cut > offset) end = cut;
    else while (end < bytes.length && (bytes[end]! & 0xc0) === 0x80) end += 1;
  }
  return end;
}

function isChunk(payload: unknown): payload is Chunk {
  return Array.isArray(payload) || payload instanceof Uint8Array;
}

export function createOutputFeed(sink: FeedSink, options: FeedOptions = {}): OutputFeed {
  const maxInFlight = Math.max(1, options.maxInFlight ?? DEFAULT_MAX_IN_FLIGHT);
  const minInFlight = Math.min(maxInFlight, Math.max(1, options.minInFlight ?? DEFAULT_MIN_IN_FLIGHT));
  const maxWrite = Math.max(1, options.maxWrite ?? DEFAULT_MAX_WRITE);
  const frameTarget = options.frameTarget ?? DEFAULT_FRAME_TARGET;
  const schedule = options.schedule ?? frameScheduler;
  const clock = options.clock ?? (() => performance.now());
  let limit = Math.min(maxInFlight, Math.max(minInFlight, options.startInFlight ?? DEFAULT_START_IN_FLIGHT));
  let lastFrame: number | null = null;
  const chunks: Chunk[] = [];
  let head = 0; // chunks before `head` were handed over already
  let queuedBytes = 0;
  let inFlight = 0;
  let cancel: (() => void) | null = null;
  let disposed = false;
  const acknowledge = options.acknowledge;
  const ackStep = Math.max(1, options.ackStep ?? DEFAULT_ACK_STEP);
  // Stream offsets: of the end of the queue, of the end of what the sink
  // has confirmed, and the spans of the feed's own texts not yet confirmed.
  let streamEnd = 0;
  let confirmedEnd = 0;
  const ownTexts: { start: number; end: number }[] = [];
  let unacknowledged = 0;
  // The hold of the screen: whether the feed's own is open in what it has
  // handed over, since when, and whether a close of it waits to be parsed
  // ('parse'), to be drawn by the next frame ('frame') or was drawn by the
  // last ('drawn').
  const holdMs = Math.max(0, options.holdMs ?? DEFAULT_HOLD_MS);
  const drawAhead = Math.max(0, options.drawAhead ?? DEFAULT_DRAW_AHEAD);
  const agent = createSyncTracker();
  let held = false;
  let heldSince = 0;
  let drawing: 'parse' | 'frame' | 'drawn' | null = null;
  let sinceClose = 0; // bytes handed over after the close
  const afterDraw = Math.max(1, options.afterDraw ?? DEFAULT_AFTER_DRAW);
  let justDrawn = false; // the flush runs right after a draw
  // Whether all that is queued is the start of a character.
  let partial = false;

  // The sink confirmed `length` more bytes (confirmations come in order).
  const confirm = (length: number) => {
    inFlight -= length;
    if (!acknowledge) return;
    const start = confirmedEnd;
    const end = (confirmedEnd += length);
    let own = 0;
    while (ownTexts.length > 0 && ownTexts[0]!.start < end) {
      const text = ownTexts[0]!;
      own += Math.min(text.end, end) - Math.max(text.start, start);
      if (text.end > end) break;
      ownTexts.shift();
    }
    unacknowledged += length - own;
    if (unacknowledged > 0 && (unacknowledged >= ackStep || inFlight === 0)) {
      const bytes = unacknowledged;
      unacknowledged = 0;
      acknowledge(bytes);
    }
  };

  // Drops the slots of the chunks handed over once they are many (or all).
  const compact = () => {
    if (head === chunks.length) {
      chunks.length = 0;
      head = 0;
    } else if (head > 1024 && head * 2 > chunks.length) {
      chunks.splice(0, head);
      head = 0;
    }
  };

  // Up to the budget left of the limit, from the head of the queue; a chunk
  // that does not fit whole is split and its rest stays at the head.
  const take = (): Uint8Array => {
    const budget = room();
    let count = 0;
    let size = 0;
    while (head + count < chunks.length && size + chunks[head + count].length <= budget) {
      size += chunks[head + count].length;
      count += 1;
    }
    const part = head + count < chunks.length ? budget - size : 0;
    // Bytes of a single chunk go over as they are, without a copy.
    const single = (count === 1 && part === 0) || (count === 0 && part > 0);
    if (single && chunks[head] instanceof Uint8Array) {
      const chunk = chunks[head] as Uint8Array;
      const data = part > 0 ? chunk.subarray(0, part) : chunk;
      if (part > 0) chunks[head] = chunk.subarray(part);
      else chunks[head++] = NOTHING;
      compact();
      queuedBytes -= data.length;
      return data;
    }
    const data = new Uint8Array(size + part);
    let offset = 0;
    for (let i = head; i < head + count; i += 1) {
      data.set(chunks[i], offset); // a plain array is converted here, in one pass
      offset += chunks[i].length;
      chunks[i] = NOTHING; // not kept alive by the queue once handed over
    }
    head += count;
    if (part > 0) {
      const rest = chunks[head] instanceof Uint8Array ? (chunks[head] as Uint8Array) : Uint8Array.from(chunks[head]);
      data.set(rest.subarray(0, part), offset);
      chunks[head] = rest.subarray(part);
    }
    compact();
    queuedBytes -= data.length;
    return data;
  };

  // The bytes that may be handed over now: up to the limit; while the
  // screen is to be drawn, no more than `drawAhead` after the close of the
  // hold; right after a draw, no more than `afterDraw`.
  const room = () => {
    const free = limit - inFlight;
    if (drawing !== null) return Math.min(free, drawAhead - sinceClose);
    return justDrawn ? Math.min(free, afterDraw) : free;
  };

  // Whether bytes wait beyond the start of a character whose end has not
  // come yet.
  const waiting = () => head < chunks.length && !partial;

  // Puts bytes taken back at the head of the queue.
  const giveBack = (bytes: Uint8Array) => {
    if (head > 0) chunks[--head] = bytes;
    else chunks.unshift(bytes);
    queuedBytes += bytes.length;
  };

  // Whether bytes may be handed over now.
  const ready = () => !disposed && waiting() && room() > 0;

  // Closes the feed's hold, where its bytes may go; it stays closed until
  // the screen has been drawn.
  const unhold = () => {
    if (!held || agent.open || !agent.between) return;
    held = false;
    drawing = 'parse';
    sinceClose = 0;
    sink.write(RELEASE, () => {
      if (disposed || drawing !== 'parse') return;
      drawing = 'frame';
      if (!cancel && waiting()) cancel = schedule(flush);
    });
  };

  // Sets the limit from the interval since the last frame of the stream.
  const adapt = () => {
    const now = clock();
    const gap = lastFrame === null ? null : now - lastFrame;
    lastFrame = now;
    if (gap === null || gap > PAUSE_MS) return;
    // A held screen is not drawn: its frames take as long as the emulator's
    // time slices and the machine make them, whatever the bytes, and the
    // frame that draws it is the hold's. The limit then only has to keep
    // the emulator busy: it doubles when the emulator ran out of bytes.
    if (held || drawing !== null) {
      if (inFlight === 0) limit = Math.min(maxInFlight, limit * 2);
      return;
    }
    if (gap > frameTarget) {
      limit = Math.max(minInFlight, Math.floor(limit * Math.max(0.5, frameTarget / gap)));
    } else if (inFlight === 0) {
      limit = Math.min(maxInFlight, Math.ceil(limit * Math.min(GROWTH, frameTarget / gap)));
    }
  };

  // Closes the hold once it has been open long enough, or once the sink has
  // taken in everything and nothing more waits.
  const endHold = () => {
    if (held && (clock() - heldSince >= holdMs || (inFlight === 0 && !waiting()))) unhold();
  };

  // Runs on each frame (`fromFrame`), and at once after a draw of the screen.
  function flush(fromFrame = true): void {
    cancel = null;
    if (disposed) return;
    if (fromFrame) {
      adapt();
      // Without news of the draw: the frame that draws the screen hands over
      // no more than the rest of `drawAhead`; the one after it holds again.
      if (drawing === 'drawn') drawing = null;
      else if (drawing === 'frame') drawing = 'drawn';
    }
    endHold();
    // While bytes are in flight the feed looks at every frame, so that it
    // sees how long the frames of the stream take.
    if (!ready()) {
      if (inFlight > 0 || waiting()) cancel = schedule(flush);
      else lastFrame = null;
      return;
    }
    let data = take();
    // The end of a character waits for the write that completes it: the
    // emulator's decoder drops a character split after a continuation byte
    // 0x80 (the ellipsis, dashes and quotes of U+2000..U+203F among them).
    const whole = wholeCharacters(data);
    // (Only a limit smaller than a character hands one over split.)
    if (whole < data.length && (whole > 0 || inFlight > 0 || drawing !== null || head === chunks.length)) {
      partial = head === chunks.length;
      giveBack(data.subarray(whole));
      data = data.subarray(0, whole);
      if (data.length === 0) {
        endHold();
        if (inFlight > 0 || waiting()) cancel = schedule(flush);
        return;
      }
    }
    // A flood: the sink has not taken in what it was given, more waits, or
    // what it is given takes more than a frame to parse.
    const flood = inFlight > 0 || waiting() || data.length >= FLOOD_BYTES;
    if (holdMs > 0 && flood && !held && drawing === null && !agent.open && agent.between) {
      held = true;
      heldSince = clock();
      sink.write(HOLD, () => {});
    }
    // The agent's own close (or reset) of the mode ends the feed's hold too.
    if (agent.scan(data)) held = false;
    inFlight += data.length;
    if (drawing !== null) sinceClose += data.length;
    for (let offset = 0; offset < data.length;) {
      const end = pieceEnd(data, offset, maxWrite);
      const slice = data.subarray(offset, end);
      offset = end;
      let confirmed = false;
      sink.write(slice, () => {
        if (confirmed || disposed) return;
        confirmed = true;
        confirm(slice.length);
        wake();
      });
    }
    endHold();
    cancel = schedule(flush);
  }

  function wake(): void {
    if (cancel || !ready()) return;
    cancel = schedule(flush);
  }

  const queue = (chunk: Chunk, own: boolean) => {
    if (disposed || chunk.length === 0) return;
    chunks.push(chunk);
    queuedBytes += chunk.length;
    partial = false;
    if (own) ownTexts.push({ start: streamEnd, end: streamEnd + chunk.length });
    streamEnd += chunk.length;
    wake();
  };

  return {
    push(payload: unknown) {
      if (isChunk(payload)) queue(payload, false);
    },
    pushText(text: string) {
      queue(encoder.encode(text), true);
    },
    queued: () => queuedBytes,
    release: unhold,
    drawn() {
      // A draw after the close was parsed shows it: the next hold may open.
      if (disposed || (drawing !== 'frame' && drawing !== 'drawn')) return;
      drawing = null;
      cancel?.();
      // What is handed over now is parsed before the next frame, which is
      // already late by the draw: a little, the rest on that frame.
      justDrawn = true;
      flush(false);
      justDrawn = false;
    },
    dispose() {
      disposed = true;
      cancel?.();
      cancel = null;
      chunks.length = 0;
      head = 0;
      queuedBytes = 0;
    },
  };
}
