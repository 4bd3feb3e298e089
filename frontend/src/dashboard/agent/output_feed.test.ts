import { describe, expect, it } from 'vitest';

import { FLOOD_BYTES, createOutputFeed, type FeedOptions, type FeedScheduler, type FeedScreen } from './output_feed';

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

  it('holds the screen during a flood, has it drawn every hold from the last draw, and ends the hold once all is parsed', () => {
    const { feed, writes, frame, screen, calls } = held(10, 60);
    const step = (ms = 16) => {
      writes.forEach((w) => w.done());
      frame(ms);
    };
    feed.push(bytes(8));
    frame();
    expect(sizes(writes)).toEqual([8]); // all of it in one frame: no flood
    expect(calls).toEqual([]);
    feed.push(bytes(150));
    step();
    expect(calls).toEqual(['hold']); // more waits than the limit: a flood
    for (let i = 0; i < 3; i += 1) step(); // 48 ms: not yet
    expect(calls).toEqual(['hold']);
    step(); // 64 ms since the hold began
    expect(calls).toEqual(['hold', 'draw']);
    // Bytes go on being handed over while the draw is due, and after it.
    expect(
      sizes(writes)
        .slice(1)
        .every((size) => size === 10),
    ).toBe(true);
    step();
    step();
    feed.drawn(); // 96 ms: the next draw is due 60 ms from here
    for (let i = 0; i < 3; i += 1) step();
    expect(calls).toEqual(['hold', 'draw']);
    step();
    expect(calls).toEqual(['hold', 'draw', 'draw']);
    feed.drawn();
    feed.drawn(); // a draw of its own (a key, a resize) changes nothing
    for (let i = 0; i < 4; i += 1) step();
    expect(calls).toEqual(['hold', 'draw', 'draw', 'draw']);
    // Everything parsed and nothing waiting: the hold ends, drawn at once.
    feed.drawn();
    for (let i = 0; i < 3; i += 1) step();
    expect(calls).toEqual(['hold', 'draw', 'draw', 'draw', 'release']);
    expect(sizes(writes).reduce((a, b) => a + b, 0)).toBe(158);
    expect(screen.held).toBe(false);
  });

  it('asks again for a draw that did not come, and draws at once on release', () => {
    const { feed, writes, frame, calls } = held(10, 60);
    const step = (ms = 16) => {
      writes.forEach((w) => w.done());
      frame(ms);
    };
    feed.push(bytes(400));
    step();
    for (let i = 0; i < 4; i += 1) step();
    expect(calls).toEqual(['hold', 'draw']);
    // No draw came (the agent holds the screen, or it is hidden).
    for (let i = 0; i < 4; i += 1) step();
    expect(calls).toEqual(['hold', 'draw', 'draw']);
    feed.drawn();
    feed.release(); // a key: drawn at once, the hold goes on
    expect(calls).toEqual(['hold', 'draw', 'draw', 'draw']);
    feed.drawn();
    step();
    expect(calls).toEqual(['hold', 'draw', 'draw', 'draw']);
    feed.dispose();
    feed.release();
    expect(calls).toHaveLength(4);
  });

  it('holds the screen for a write too large to be parsed within a frame, and never without a screen', () => {
    const { feed, writes, frame, calls } = held(2 * FLOOD_BYTES, 60);
    feed.push(bytes(100));
    frame();
    writes.forEach((w) => w.done());
    expect(calls).toEqual([]);
    feed.push(bytes(FLOOD_BYTES));
    frame();
    expect(calls).toEqual(['hold']);
    expect(sizes(writes)).toEqual([100, FLOOD_BYTES]);
    // No screen to hold: the same writes, and every frame draws.
    const bare = harness(2 * FLOOD_BYTES, Infinity, { holdMs: 60 });
    bare.feed.push(bytes(100));
    bare.frame();
    bare.confirmAll();
    bare.feed.push(bytes(FLOOD_BYTES));
    bare.frame();
    expect(sizes(bare.writes)).toEqual([100, FLOOD_BYTES]);
  });

  it('hands the emulator up to the most in flight while the screen is held', () => {
    const { feed, writes, confirmAll, written } = harness(1000, Infinity, {
      minInFlight: 10,
      startInFlight: 100,
      holdMs: 60,
      screen: { hold() {}, drawOnce() {}, release() {} },
    });
    feed.push(bytes(5000));
    expect(written(16)).toEqual([100]); // the hold begins with this write
    expect(written(150)).toEqual([900]); // slow, but held: the most
    confirmAll();
    expect(written(16)).toEqual([1000]);
    confirmAll();
    expect(written(16)).toEqual([1000]);
    confirmAll();
    expect(written(16)).toEqual([1000]);
    confirmAll();
    expect(written(16)).toEqual([1000]);
    confirmAll();
    expect(written(16)).toEqual([]); // the hold ends
    expect(writes).toHaveLength(6);
  });
});

// A feed whose screen records how it is held.
function held(maxInFlight: number, holdMs: number) {
  const calls: string[] = [];
  const screen: FeedScreen & { held: boolean } = {
    held: false,
    hold() {
      calls.push('hold');
      screen.held = true;
    },
    drawOnce() {
      calls.push('draw');
    },
    release() {
      calls.push('release');
      screen.held = false;
    },
  };
  return { ...harness(maxInFlight, Infinity, { holdMs, screen }), screen, calls };
}
