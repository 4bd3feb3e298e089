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
// During a flood the feed holds the screen between draws (`screen`, see
// terminal_hold.ts). Each frame of a flood otherwise costs a redraw of the
// emulator's rows (style, layout and paint of every row, more than the
// emulator's parser gets of the frame), so once a write finds bytes in
// flight or more waiting (or is too large to be parsed within a frame), the
// feed holds the screen, lets one frame draw it every `holdMs` (counted from
// the last draw, which the caller tells the feed of: `drawn`, the
// emulator's render event), and ends the hold once everything handed over
// is parsed and nothing more waits. The parser goes on through the draws:
// nothing waits for them. `release` (a resize, a key, the tab shown again)
// has the screen drawn at once. A draw asked for that does not come (the
// agent holds the screen itself, the terminal is hidden) is asked for again
// `holdMs` later. While the screen is held its frames draw nothing, so
// their length tells nothing of the bytes: the limit is then the most, and
// the emulator's writer bounds what each of its tasks parses. Without a
// screen to hold, every frame draws what is parsed.
//
// Every write ends on a whole UTF-8 character: the end of a character split
// between chunks waits for the bytes that complete it.
//
// Nothing is dropped or reordered: texts (the end and error lines of the
// view) go through the same queue as the output, encoded as UTF-8.
// After `dispose` nothing more is written or acknowledged.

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
  // The screen held during a flood, and how often (ms) it is drawn then;
  // no screen or 0: never held.
  screen?: FeedScreen;
  holdMs?: number;
}

// The emulator's screen as the feed holds it (terminal_hold.ts).
export interface FeedScreen {
  hold(): void;
  drawOnce(): void;
  release(): void;
}

export interface OutputFeed {
  // Queues one output payload (an array of byte values, or bytes); anything
  // else is ignored. Values outside 0..255 wrap as in a byte array.
  push(payload: unknown): void;
  // Queues a text, written after everything queued before it.
  pushText(text: string): void;
  // Bytes queued and not yet handed to the sink.
  queued(): number;
  // Has the screen drawn at once, even while a flood holds it.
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
// A write this large is a flood even when nothing else waits: the emulator
// parses it over several frames.
export const FLOOD_BYTES = 256 * 1024;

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
  // The hold of the screen: whether the feed holds it, since when or since
  // its last draw, and when a draw of it was asked for that has not come.
  const screen = options.screen ?? null;
  const holdMs = Math.max(0, options.holdMs ?? DEFAULT_HOLD_MS);
  let held = false;
  let heldSince = 0;
  let drawAsked: number | null = null;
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

  // The bytes that may be handed over now: up to the limit.
  const room = () => limit - inFlight;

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

  // Holds the screen for a flood (when there is one to hold).
  const hold = () => {
    if (held || !screen || holdMs === 0) return;
    held = true;
    heldSince = clock();
    drawAsked = null;
    screen.hold();
  };

  // Has the held screen drawn with the next frame.
  const askDraw = () => {
    drawAsked = clock();
    screen!.drawOnce();
  };

  // Ends the hold once everything handed over is parsed and nothing more
  // waits; else has the screen drawn once it is due (or a draw asked for
  // has not come).
  const keepHold = () => {
    if (!held) return;
    if (inFlight === 0 && !waiting()) {
      held = false;
      drawAsked = null;
      screen!.release();
      return;
    }
    if (clock() - (drawAsked ?? heldSince) >= holdMs) askDraw();
  };

  // Sets the limit from the interval since the last frame of the stream.
  const adapt = () => {
    const now = clock();
    const gap = lastFrame === null ? null : now - lastFrame;
    lastFrame = now;
    if (gap === null || gap > PAUSE_MS) return;
    // A held screen is not drawn: its frames take as long as the emulator's
    // time slices and the machine make them, whatever the bytes. The limit
    // then only has to keep the emulator busy.
    if (held) {
      limit = maxInFlight;
      return;
    }
    if (gap > frameTarget) {
      limit = Math.max(minInFlight, Math.floor(limit * Math.max(0.5, frameTarget / gap)));
    } else if (inFlight === 0) {
      limit = Math.min(maxInFlight, Math.ceil(limit * Math.min(GROWTH, frameTarget / gap)));
    }
  };

  // Runs on each frame while output streams.
  function flush(): void {
    cancel = null;
    if (disposed) return;
    adapt();
    keepHold();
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
    if (whole < data.length && (whole > 0 || inFlight > 0 || head === chunks.length)) {
      partial = head === chunks.length;
      giveBack(data.subarray(whole));
      data = data.subarray(0, whole);
      if (data.length === 0) {
        keepHold();
        if (inFlight > 0 || waiting()) cancel = schedule(flush);
        return;
      }
    }
    // A flood: the sink has not taken in what it was given, more waits, or
    // what it is given takes more than a frame to parse.
    if (inFlight > 0 || waiting() || data.length >= FLOOD_BYTES) hold();
    inFlight += data.length;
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
    release() {
      if (held && !disposed) askDraw();
    },
    drawn() {
      // The next draw of a held screen is due `holdMs` after this one.
      if (!held || drawAsked === null) return;
      drawAsked = null;
      heldSince = clock();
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
