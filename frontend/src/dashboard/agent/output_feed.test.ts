import { describe, expect, it } from 'vitest';

import { createOutputFeed, type FeedScheduler } from './output_feed';

// A sink that confirms on demand and a scheduler that runs frames on demand.
function harness(maxInFlight: number, maxWrite = Infinity) {
  const writes: { data: number[]; done: () => void }[] = [];
  const frames: (() => void)[] = [];
  const schedule: FeedScheduler = (run) => {
    frames.push(run);
    return () => {
      const at = frames.indexOf(run);
      if (at >= 0) frames.splice(at, 1);
    };
  };
  const feed = createOutputFeed({ write: (data, done) => writes.push({ data: Array.from(data), done }) },
    { maxInFlight, maxWrite, schedule });
  const frame = () => frames.splice(0).forEach((run) => run());
  return { feed, writes, frames, frame };
}

const bytes = (n: number, from = 0) => Array.from({ length: n }, (_, i) => (from + i) % 256);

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

  it('keeps at most the limit in flight and writes the rest after the confirmation', () => {
    const { feed, writes, frames, frame } = harness(10);
    for (let i = 0; i < 5; i += 1) feed.push(bytes(4, i * 4));
    frame();
    expect(writes.map((w) => w.data.length)).toEqual([8]); // two chunks fit, a third would pass 10
    expect(feed.queued()).toBe(12);
    frame();
    expect(frames).toHaveLength(0); // nothing more until the sink confirms
    feed.push(bytes(1, 20));
    expect(frames).toHaveLength(0);
    writes[0].done();
    writes[0].done(); // a second confirmation changes nothing
    frame();
    expect(writes.map((w) => w.data.length)).toEqual([8, 8]);
    writes[1].done();
    frame();
    expect(writes.flatMap((w) => w.data)).toEqual(bytes(21));
    expect(feed.queued()).toBe(0);
  });

  it('passes a chunk larger than the limit on its own', () => {
    const { feed, writes, frame } = harness(4);
    feed.push(bytes(9));
    feed.push([7]);
    frame();
    expect(writes.map((w) => w.data.length)).toEqual([9]);
    writes[0].done();
    frame();
    expect(writes[1].data).toEqual([7]);
  });

  it('hands the bytes of a frame over in slices and counts each slice back on its own', () => {
    const { feed, writes, frames, frame } = harness(10, 4);
    feed.push(bytes(9));
    feed.push(bytes(3, 9));
    frame();
    expect(writes.map((w) => w.data.length)).toEqual([4, 4, 1]); // the 3 more would pass 10
    writes[0].done();
    frame();
    expect(writes.map((w) => w.data.length)).toEqual([4, 4, 1, 3]);
    writes.slice(1).forEach((w) => w.done());
    expect(frames).toHaveLength(0);
    expect(writes.flatMap((w) => w.data)).toEqual(bytes(12));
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
});
