// Feeds an agent's terminal output into its emulator without holding up the
// page.
//
// The back end sends the output as many small chunks (one per read of the
// pseudo-terminal, each a JSON array of byte values). Handing every chunk to
// the emulator on its own costs a write per chunk and lets the emulator's
// queue grow without bound while the page is busy drawing. The feed instead
// keeps the chunks in arrival order and, once per animation frame, joins
// what is waiting into one byte buffer and writes it with a completion
// callback. At most `maxInFlight` bytes are handed over and not yet parsed;
// the next write waits for the callbacks, so the emulator holds a bounded
// amount and the rest waits here. What is handed over goes in writes of at
// most `maxWrite` bytes: the emulator parses one write at a time and yields
// to the page between writes once its time slice is over, so a frame never
// waits for the parse of a large buffer.
//
// Nothing is dropped or reordered: texts (the end and error lines of the
// view) go through the same queue as the output, encoded as UTF-8, and a
// character split over two chunks is joined again by the emulator's decoder.
// After `dispose` nothing more is written.

export interface FeedSink {
  // Writes the bytes; `done` runs once the sink has taken them in.
  write(data: Uint8Array, done: () => void): void;
}

// Runs `run` once, soon (the next animation frame); returns a cancel.
export type FeedScheduler = (run: () => void) => () => void;

export interface FeedOptions {
  // Bytes handed to the sink and not yet confirmed. A chunk larger than
  // this is written alone once nothing else is in flight.
  maxInFlight?: number;
  // The largest single write; larger buffers are handed over in slices.
  maxWrite?: number;
  schedule?: FeedScheduler;
}

export interface OutputFeed {
  // Queues one output payload (an array of byte values, or bytes); anything
  // else is ignored. Values outside 0..255 wrap as in a byte array.
  push(payload: unknown): void;
  // Queues a text, written after everything queued before it.
  pushText(text: string): void;
  // Bytes queued and not yet handed to the sink.
  queued(): number;
  dispose(): void;
}

export const DEFAULT_MAX_IN_FLIGHT = 256 * 1024;
export const DEFAULT_MAX_WRITE = 32 * 1024;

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

function isChunk(payload: unknown): payload is Chunk {
  return Array.isArray(payload) || payload instanceof Uint8Array;
}

export function createOutputFeed(sink: FeedSink, options: FeedOptions = {}): OutputFeed {
  const maxInFlight = Math.max(1, options.maxInFlight ?? DEFAULT_MAX_IN_FLIGHT);
  const maxWrite = Math.max(1, options.maxWrite ?? DEFAULT_MAX_WRITE);
  const schedule = options.schedule ?? frameScheduler;
  const chunks: Chunk[] = [];
  let head = 0; // chunks before `head` were handed over already
  let queuedBytes = 0;
  let inFlight = 0;
  let cancel: (() => void) | null = null;
  let disposed = false;

  const take = (): Uint8Array => {
    const budget = maxInFlight - inFlight;
    let count = 0;
    let size = 0;
    while (head + count < chunks.length && (count === 0 || size + chunks[head + count].length <= budget)) {
      size += chunks[head + count].length;
      count += 1;
    }
    const data = new Uint8Array(size);
    let offset = 0;
    for (let i = head; i < head + count; i += 1) {
      data.set(chunks[i], offset); // a plain array is converted here, in one pass
      offset += chunks[i].length;
    }
    head += count;
    if (head === chunks.length) {
      chunks.length = 0;
      head = 0;
    } else if (head > 1024 && head * 2 > chunks.length) {
      chunks.splice(0, head);
      head = 0;
    }
    queuedBytes -= size;
    return data;
  };

  // Whether the next chunk may be handed over now.
  const ready = () =>
    !disposed && head < chunks.length && (inFlight === 0 || inFlight + chunks[head].length <= maxInFlight);

  const flush = () => {
    cancel = null;
    if (!ready()) return;
    const data = take();
    inFlight += data.length;
    for (let offset = 0; offset < data.length; offset += maxWrite) {
      const slice = data.subarray(offset, Math.min(data.length, offset + maxWrite));
      let confirmed = false;
      sink.write(slice, () => {
        if (confirmed || disposed) return;
        confirmed = true;
        inFlight -= slice.length;
        wake();
      });
    }
  };

  function wake(): void {
    if (cancel || !ready()) return;
    cancel = schedule(flush);
  }

  const queue = (chunk: Chunk) => {
    if (disposed || chunk.length === 0) return;
    chunks.push(chunk);
    queuedBytes += chunk.length;
    wake();
  };

  return {
    push(payload: unknown) {
      if (isChunk(payload)) queue(payload);
    },
    pushText(text: string) {
      queue(encoder.encode(text));
    },
    queued: () => queuedBytes,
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
