import { describe, expect, it } from 'vitest';

import { FLOOD_BYTES, HOLD, RELEASE, createOutputFeed, type FeedOptions, type FeedScheduler } from './output_feed';

// A sink that confirms on demand, a scheduler that runs frames on demand and
// a clock the test moves. Without options the limit stays at `maxInFlight`
// and the screen is never held.
function harness(maxInFlight: number, maxWrite = Infinity, options: FeedOptions = {}) {
  const writes: { data: number[]; done: () => void }[] = [];
  const frames: (() => void)[] = [];
  let now = 0;
  const schedule: FeedScheduler = (run) => {
    frames.push(run);
    return () => {
      const at = frames.indexOf(run);
      if (at >= 0) frames.splice(at, 1);
    };
  };
  const feed = createOutputFeed(
    { write: (data, done) => writes.push({ data: Array.from(data), done }) },
    {
      maxInFlight,
      minInFlight: maxInFlight,
      startInFlight: maxInFlight,
      maxWrite,
      schedule,
      clock: () => now,
      holdMs: 0,
      ...options,
    },
  );
  // One frame, `ms` after the last.
  const frame = (ms = 16) => {
    now += ms;
    frames.splice(0).forEach((run) => run());
  };
  const confirmAll = () => writes.forEach((w) => w.done());
  // One frame, `ms` after the last: the sizes of the writes it made.
  const written = (ms: number) => {
    const before = writes.length;
    frame(ms);
    return sizes(writes.slice(before));
  };
  return { feed, writes, frames, frame, confirmAll, written };
}

const bytes = (n: number, from = 0) => Array.from({ length: n }, (_, i) => (from + i) % 128);
const sizes = (writes: { data: number[] }[]) => writes.map((w) => w.data.length);

describe('output feed', () => {
  it('joins the chunks of one frame into one write and keeps their order', () => {
    const { feed, writes, frames, frame } = harness(1024);
    feed.push([1, 2]);
    feed.push(new Uint8Array([3]));
    feed.pushText('●');
    expect(frames).toHaveLength(1); // one frame asked for, not one per chunk
    expect(writes).toHaveLength(0);
    frame();
    expect(writes.map((w) => w.data)).toEqual([[1, 2, 3, 0xe2, 0x97, 0x8f]]);
    expect(feed.queued()).toBe(0);
  });

  it('keeps at most the limit in flight, splitting a chunk at it, and goes on after the confirmation', () => {
    const { feed, writes, frame } = harness(10);
    for (let i = 0; i < 5; i += 1) feed.push(bytes(4, i * 4));
    frame();
    expect(sizes(writes)).toEqual([10]); // two chunks and half of the third
    expect(feed.queued()).toBe(10);
    frame();
    feed.push(bytes(1, 20));
    frame();
    expect(sizes(writes)).toEqual([10]); // nothing more until the sink confirms
    writes[0].done();
    writes[0].done(); // a second confirmation changes nothing
    frame();
    expect(sizes(writes)).toEqual([10, 10]);
    writes[1].done();
    frame();
    expect(writes.flatMap((w) => w.data)).toEqual(bytes(21));
    expect(feed.queued()).toBe(0);
  });

  it('hands a plain array larger than the limit over in parts, in order', () => {
    const { feed, writes, frame, confirmAll } = harness(4);
    feed.push(bytes(9));
    feed.push([7]);
    for (let i = 0; i < 4; i += 1) {
      frame();
      confirmAll();
    }
    expect(sizes(writes)).toEqual([4, 4, 2]);
    expect(writes.flatMap((w) => w.data)).toEqual([...bytes(9), 7]);
  });

  it('hands the bytes of a frame over in slices and counts each slice back on its own', () => {
    const { feed, writes, frame } = harness(10, 4);
    feed.push(bytes(9));
    feed.push(bytes(3, 9));
    frame();
    expect(sizes(writes)).toEqual([4, 4, 2]);
    writes[0].done();
    frame();
    expect(sizes(writes)).toEqual([4, 4, 2, 2]); // the 4 bytes confirmed are free again
    writes.slice(1).forEach((w) => w.done());
    frame();
    expect(writes.flatMap((w) => w.data)).toEqual(bytes(12));
  });

  it('hands the bytes of a single chunk over without copying them', () => {
    const written: Uint8Array[] = [];
    const frames: (() => void)[] = [];
    const feed = createOutputFeed(
      {
        write: (data, done) => {
          written.push(data);
          done();
        },
      },
      {
        maxInFlight: 6,
        minInFlight: 6,
        startInFlight: 6,
        holdMs: 0,
        schedule: (run) => {
          frames.push(run);
          return () => {};
        },
      },
    );
    const chunk = new Uint8Array(bytes(10));
    feed.push(chunk);
    feed.push([10, 11]);
    for (let i = 0; i < 3; i += 1) frames.splice(0).forEach((run) => run());
    expect(written.map((w) => w.buffer === chunk.buffer)).toEqual([true, false]); // the second joins two
    expect(written.flatMap((w) => Array.from(w))).toEqual(bytes(12));
  });

  it('ends every write on a whole character', () => {
    const dots = [0xe2, 0x80, 0xa6]; // "…": its decoder loses it when split after the 0x80
    const cases: { name: string; limit: number; maxWrite?: number; chunks: number[][]; writes: number[][] }[] = [
      {
        name: 'a chunk ending within one',
        limit: 64,
        chunks: [
          [0x61, ...dots.slice(0, 2)],
          [dots[2]!, 0x62],
        ],
        writes: [[0x61], [...dots, 0x62]],
      },
      { name: 'the limit within one', limit: 4, chunks: [[0x61, 0x62, ...dots]], writes: [[0x61, 0x62], dots] },
      {
        name: 'a slice within one',
        limit: 64,
        maxWrite: 3,
        chunks: [[0x61, ...dots, 0x62]],
        writes: [[0x61], dots, [0x62]],
      },
      {
        name: 'four bytes',
        limit: 64,
        maxWrite: 2,
        chunks: [[0xf0, 0x9f, 0x99, 0x82, 0x61]],
        writes: [[0xf0, 0x9f, 0x99, 0x82], [0x61]],
      },
    ];
    for (const { name, limit, maxWrite, chunks, writes: expected } of cases) {
      const { feed, writes, frames, frame, confirmAll } = harness(limit, maxWrite);
      feed.push(chunks[0]);
      for (let i = 0; i < 4; i += 1) {
        frame();
        confirmAll();
      }
      if (chunks.length > 1) {
        frame();
        expect(frames, name).toHaveLength(0); // no frames while only a character's start waits
        feed.push(chunks[1]);
        frame();
      }
      expect(
        writes.map((w) => w.data),
        name,
      ).toEqual(expected);
    }
  });

  it('ignores payloads that are not bytes and writes nothing after dispose', () => {
    const { feed, writes, frames, frame } = harness(8);
    feed.push(null);
    feed.push('text');
    feed.push({ length: 3 });
    feed.push([]);
    expect(frames).toHaveLength(0);
    feed.push([1]);
    frame();
    feed.push([2]);
    feed.dispose();
    writes[0].done();
    feed.push([3]);
    frame();
    expect(writes.map((w) => w.data)).toEqual([[1]]);
    expect(frames).toHaveLength(0);
    expect(feed.queued()).toBe(0);
  });

  it('sets its limit by the frames of the stream', () => {
    const { feed, writes, frames, frame, confirmAll, written } = harness(1000, Infinity, {
      minInFlight: 10,
      startInFlight: 100,
      frameTarget: 36,
    });
    feed.push(bytes(5000));
    // Each step: everything handed over is parsed, then the next frame.
    const step = (ms: number) => {
      confirmAll();
      return written(ms);
    };
    frame();
    expect(sizes(writes)).toEqual([100]);
    // Quick frames: the limit grows by a quarter.
    expect(step(20)).toEqual([125]);
    expect(step(20)).toEqual([157]);
    // A frame twice the target halves it; a slower one takes it no lower
    // than half at once, and never below the least.
    expect(step(72)).toEqual([78]);
    expect(step(150)).toEqual([39]);
    // A quick frame while bytes are still in flight does not raise it; the
    // next, with everything parsed, does.
    expect(written(20)).toEqual([]);
    expect(step(20)).toEqual([49]);
    // Frames far apart are a pause: the limit stays.
    expect(step(500)).toEqual([49]);
    // A frame within the target but near it raises the limit by what is
    // left of the target (36/32); one right at the target leaves it.
    expect(step(32)).toEqual([56]);
    expect(step(36)).toEqual([56]);
    // Once drained the feed asks for no more frames.
    feed.dispose();
    expect(frames).toHaveLength(0);
  });

  it('acknowledges the output the sink confirmed, in steps, without its own texts', () => {
    const acks: number[] = [];
    const { feed, writes, frame } = harness(8, 3, { acknowledge: (n) => acks.push(n), ackStep: 4 });
    feed.push(bytes(5));
    feed.pushText('ab'); // split over two slices of the frame's writes
    feed.push(bytes(1, 5));
    frame();
    expect(sizes(writes)).toEqual([3, 3, 2]);
    writes[0].done();
    expect(acks).toEqual([]); // 3 output bytes: less than a step
    writes[0].done(); // a second confirmation counts nothing
    writes[1].done(); // 2 output bytes and 1 of the text
    expect(acks).toEqual([5]);
    writes[2].done(); // the text's other byte and 1 output byte; nothing left in flight
    expect(acks).toEqual([5, 1]);
    expect(writes.flatMap((w) => w.data)).toEqual([...bytes(5), 0x61, 0x62, 5]);
    feed.push(bytes(2));
    frame();
    feed.dispose();
    writes[3].done();
    expect(acks).toEqual([5, 1]); // nothing after dispose
  });

  it('asks for no frames once everything is written and confirmed', () => {
    const { feed, writes, frames, frame, confirmAll } = harness(64);
    feed.push(bytes(10));
    frame();
    confirmAll();
    frame(); // the frame that sees the stream has ended
    expect(frames).toHaveLength(0);
    feed.push(bytes(3));
    frame(1000);
    expect(sizes(writes)).toEqual([10, 3]);
  });

  it('holds the screen during a flood, closes the hold on time or once all is parsed, and draws before the next', () => {
    const { feed, writes, frame } = harness(10, Infinity, { holdMs: 60, drawAhead: 3 });
    const hold = Array.from(HOLD).join();
    const release = Array.from(RELEASE).join();
    const tokens = () =>
      writes.map((w) => (w.data.join() === hold ? 'hold' : w.data.join() === release ? 'release' : w.data.length));
    const letters = (n: number) => Array<number>(n).fill(0x61); // no sequence to keep whole
    // A frame after the emulator parsed the output (a close of the hold is
    // parsed only where the test says).
    const step = (ms = 16) => {
      writes.filter((w) => w.data.join() !== release).forEach((w) => w.done());
      frame(ms);
    };
    feed.push(letters(8));
    frame();
    expect(tokens()).toEqual([8]); // all of it in one frame: no flood
    feed.push(letters(45));
    for (let i = 0; i < 5; i += 1) step();
    // Held from the first frame with more waiting; closed once open 60 ms.
    // Until the close is parsed and the next frame has drawn the screen, no
    // hold, and no more than `drawAhead` bytes after the close.
    expect(tokens()).toEqual([8, 'hold', 10, 10, 10, 10, 'release', 3]);
    step();
    step();
    expect(tokens()).toEqual([8, 'hold', 10, 10, 10, 10, 'release', 3]);
    writes[6]!.done();
    frame(); // draws the screen: gets nothing more
    expect(tokens().slice(8)).toEqual([]);
    frame();
    expect(tokens().slice(8)).toEqual([2]); // nothing else waits: not held
    // Everything parsed and nothing waiting: closed before its time.
    feed.push(letters(25));
    for (let i = 0; i < 4; i += 1) step();
    expect(tokens().slice(9)).toEqual(['hold', 10, 10, 5, 'release']);
    writes.at(-1)!.done();
    // A key closes a hold at once.
    frame();
    feed.push(letters(30));
    step(); // the frame that draws the close
    step();
    expect(tokens().slice(-4)).toEqual(['release', 3, 'hold', 10]);
    feed.release();
    expect(tokens().slice(-1)).toEqual(['release']);
    feed.release(); // nothing open: nothing written
    expect(tokens().slice(-1)).toEqual(['release']);
  });

  it('holds again at once after the draw that shows a close, with little at first', () => {
    const { feed, writes, frame } = harness(10, Infinity, { holdMs: 60, afterDraw: 4 });
    const hold = Array.from(HOLD).join();
    const release = Array.from(RELEASE).join();
    const tokens = () =>
      writes.map((w) => (w.data.join() === hold ? 'hold' : w.data.join() === release ? 'release' : w.data.length));
    const step = () => {
      writes.filter((w) => w.data.join() !== release).forEach((w) => w.done());
      frame();
    };
    feed.push(Array<number>(60).fill(0x61));
    for (let i = 0; i < 5; i += 1) step();
    expect(tokens()).toEqual(['hold', 10, 10, 10, 10, 'release']);
    // Nothing after the close: bytes parsed after the draw would be drawn again.
    step();
    feed.drawn(); // a draw before the close is parsed shows nothing of it
    step();
    expect(tokens().slice(6)).toEqual([]);
    writes[5]!.done();
    expect(tokens().slice(6)).toEqual([]);
    feed.drawn();
    expect(tokens().slice(6)).toEqual(['hold', 4]);
    feed.drawn(); // later draws change nothing
    step();
    expect(tokens().slice(6)).toEqual(['hold', 4, 10]);
    step();
    step();
    expect(tokens().slice(6)).toEqual(['hold', 4, 10, 6, 'release']);
  });

  it('holds the screen for a write too large to be parsed within a frame', () => {
    const { feed, writes, frame } = harness(2 * FLOOD_BYTES, Infinity, { holdMs: 60 });
    feed.push(Array<number>(100).fill(0x61));
    frame();
    feed.push(Array<number>(FLOOD_BYTES).fill(0x61));
    writes.forEach((w) => w.done());
    frame();
    expect(sizes(writes)).toEqual([100, HOLD.length, FLOOD_BYTES]);
  });

  it('keeps its limit through the slow frames of a held screen and doubles it when the emulator ran dry', () => {
    const { feed, writes, confirmAll, written } = harness(1000, Infinity, {
      minInFlight: 10,
      startInFlight: 100,
      holdMs: 10_000,
    });
    feed.push(Array<number>(5000).fill(0x61));
    expect(written(16)).toEqual([HOLD.length, 100]);
    confirmAll();
    expect(written(150)).toEqual([200]); // slow, but held: ran dry, so doubled
    expect(written(150)).toEqual([]); // still parsing: unchanged
    confirmAll();
    expect(written(16)).toEqual([400]);
    expect(writes).toHaveLength(4);
  });

  it('keeps a character whole when the bytes after a closed hold end within it', () => {
    const { feed, writes, frame } = harness(10, Infinity, { holdMs: 60, drawAhead: 2 });
    const letters = Array<number>(40).fill(0x61);
    feed.push([...letters, 0xe2, 0x80, 0xa6, 0x62, 0x62]);
    for (let i = 0; i < 9; i += 1) {
      writes.forEach((w) => w.done());
      frame();
    }
    const output = writes.map((w) => w.data).filter((data) => data.length !== HOLD.length);
    expect(output.flat()).toEqual([...letters, 0xe2, 0x80, 0xa6, 0x62, 0x62]);
    // Never a write that ends within the character.
    expect(output.some((data) => data.at(-1) === 0xe2 || data.at(-1) === 0x80)).toBe(false);
  });
});
