import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';

import { createOutputFeed, type FeedScheduler } from './output_feed';
import { createTerminalWriter, directParser, type WriterOptions } from './terminal_writer';
import { parsed, screen } from './xterm_test_support';

// The real emulator parses; the writer's tasks, frames and clock are the
// test's.

const encoder = new TextEncoder();

const terminal = () => new Terminal({ cols: 30, rows: 6, scrollback: 200, allowProposedApi: true, logLevel: 'off' });

// A writer whose clock stands still (a task parses all that waits) and
// whose tasks run when the test says.
function harness(term: Terminal, options: WriterOptions = {}) {
  const tasks: (() => void)[] = [];
  const writer = createTerminalWriter(term, directParser(term), {
    post: (run) => tasks.push(run),
    clock: () => 0,
    lastFrame: () => 0,
    ...options,
  });
  // Runs the waiting tasks, one after the other (at most `limit`).
  const run = (limit = 10000) => {
    let count = 0;
    while (tasks.length > 0 && count < limit) {
      tasks.shift()!();
      count += 1;
    }
    return count;
  };
  return { writer, tasks, run };
}

describe('terminal writer', () => {
  it('finds the parser of the pinned emulator and none on a terminal without it', () => {
    const term = terminal();
    expect(directParser(term)).not.toBeNull();
    expect(directParser({ write: () => {} })).toBeNull();
    expect(directParser({ _core: { _inputHandler: {}, _writeBuffer: { _writeBuffer: [] } } })).toBeNull();
    term.dispose();
  });

  it('parses the writes in order, in pieces on whole characters, and tells each once parsed', async () => {
    const term = terminal();
    const reference = terminal();
    const { writer, run } = harness(term, { pieceBytes: 5 });
    const texts = ['plain … words — “quoted” ', '\u001b[1;34m● zażółć\u001b[0m\r\n', 'emoji 🙂 ✻ end\r\n'];
    const seen: string[][] = [];
    for (const [i, text] of texts.entries()) {
      const bytes = encoder.encode(text.repeat(3));
      reference.write(bytes);
      writer.write(i === 1 ? text.repeat(3) : bytes, () => seen.push(screen(term)));
    }
    expect(seen).toHaveLength(0); // nothing is parsed within a write
    run();
    await parsed(reference);
    expect(screen(term)).toEqual(screen(reference));
    expect(seen).toHaveLength(3);
    // Each write was parsed whole when it was told, the next not begun.
    expect(seen[0]!.join('')).toContain('“quoted” plain … words — “quoted”');
    expect(seen[0]!.join('')).not.toContain('●');
    expect(seen[1]!.join('')).not.toContain('emoji');
    term.dispose();
    reference.dispose();
  });

  it('parses for its slice while the screen is drawn, and while it is held up to the gap after the last frame', () => {
    const term = terminal();
    const real = directParser(term)!;
    let now = 0;
    let held = false;
    let frame = 0;
    // Each piece takes 2 ms.
    const parser = { parse: (data: Uint8Array | string) => ((now += 2), real.parse(data)), idle: real.idle };
    const tasks: (() => void)[] = [];
    const writer = createTerminalWriter(term, parser, {
      pieceBytes: 10,
      sliceMs: 8,
      heldGapMs: 30,
      held: () => held,
      lastFrame: () => frame,
      clock: () => now,
      post: (run) => tasks.push(run),
    });
    writer.write(encoder.encode('x'.repeat(2000)));
    const piecesOfTask = () => {
      const before = now;
      tasks.shift()!();
      return (now - before) / 2;
    };
    expect(piecesOfTask()).toBe(4);
    held = true;
    frame = now;
    expect(piecesOfTask()).toBe(15); // until 30 ms after the frame
    frame = now - 25;
    expect(piecesOfTask()).toBe(3);
    frame = now - 40; // right after a long frame: one piece, and the next frame comes
    expect(piecesOfTask()).toBe(1);
    expect(tasks).toHaveLength(1);
    writer.dispose();
    term.dispose();
  });

  it('hands its next write to the emulator behind bytes written past it, and goes on afterwards', async () => {
    const term = terminal();
    const reference = terminal();
    const { writer, run } = harness(term);
    term.write('first ');
    writer.write(encoder.encode('second '));
    writer.write(encoder.encode('third'));
    run();
    await parsed(term);
    run();
    reference.write('first second third');
    await parsed(reference);
    expect(screen(term)).toEqual(screen(reference));
    term.dispose();
    reference.dispose();
  });

  it('goes on after a parser error, and waits for a handler that works asynchronously', async () => {
    const broken = terminal();
    const errors: unknown[] = [];
    const first = harness(broken, { report: (error) => errors.push(error) });
    broken.parser.registerOscHandler(7001, () => {
      throw new Error('broken handler');
    });
    const done: string[] = [];
    first.writer.write(encoder.encode('a\u001b]7001;x\u0007b'), () => done.push('error'));
    first.writer.write(encoder.encode('\u001b\\\r\nnext'), () => done.push('next'));
    first.run();
    expect(errors.length).toBeGreaterThan(0);
    expect(done).toEqual(['error', 'next']);
    expect(screen(broken)[1]).toBe('next');
    broken.dispose();

    const term = terminal();
    const { writer, run } = harness(term);
    let release = () => {};
    term.parser.registerOscHandler(
      7002,
      () =>
        new Promise<boolean>((resolve) => {
          release = () => resolve(true);
        }),
    );
    writer.write(encoder.encode('c\u001b]7002;y\u0007d'), () => done.push('async'));
    writer.write(encoder.encode('e'), () => done.push('after'));
    run();
    expect(done).toEqual(['error', 'next']);
    expect(screen(term)[0]).toBe('c');
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    run();
    expect(done).toEqual(['error', 'next', 'async', 'after']);
    expect(screen(term)[0]).toBe('cde');
    term.dispose();
  });

  it("writes through the emulator's own write without its parser, and nothing after dispose", async () => {
    const written: string[] = [];
    const plain = { write: (data: Uint8Array | string, done?: () => void) => (written.push(String(data)), done?.()) };
    const writer = createTerminalWriter(plain, directParser(plain));
    expect(writer.direct).toBe(false);
    const done: number[] = [];
    writer.write('one', () => done.push(1));
    writer.write('two', () => done.push(2));
    expect(written).toEqual(['one', 'two']);
    expect(done).toEqual([1, 2]);

    const term = terminal();
    const { writer: direct, run } = harness(term);
    const told: number[] = [];
    direct.write(encoder.encode('kept'), () => told.push(1));
    direct.dispose();
    direct.write(encoder.encode('dropped'), () => told.push(2));
    run();
    expect(told).toEqual([]);
    expect(screen(term)[0]).toBe('');
    term.dispose();
  });

  it('carries a feed to the emulator with every output byte acknowledged and the screen as the stream leaves it', async () => {
    const term = terminal();
    const reference = terminal();
    const { writer, run } = harness(term, { pieceBytes: 7 });
    const frames: (() => void)[] = [];
    const schedule: FeedScheduler = (next) => {
      frames.push(next);
      return () => {
        const at = frames.indexOf(next);
        if (at >= 0) frames.splice(at, 1);
      };
    };
    let acknowledged = 0;
    let now = 0;
    const feed = createOutputFeed(
      { write: (data, done) => writer.write(data, done) },
      {
        maxInFlight: 50,
        minInFlight: 50,
        startInFlight: 50,
        schedule,
        clock: () => now,
        acknowledge: (bytes) => (acknowledged += bytes),
      },
    );
    const stream = encoder.encode('● line … with — marks\r\n\u001b[32mgreen\u001b[0m zażółć 🙂\r\n'.repeat(12));
    for (let at = 0; at < stream.length; at += 13) feed.push(stream.subarray(at, at + 13));
    feed.pushText('\r\n[ended]\r\n');
    for (let i = 0; i < 1000 && (frames.length > 0 || run(1) > 0); i += 1) {
      now += 20;
      frames.splice(0).forEach((next) => next());
      run();
    }
    reference.write(stream);
    reference.write('\r\n[ended]\r\n');
    await parsed(reference);
    expect(acknowledged).toBe(stream.length);
    expect(screen(term)).toEqual(screen(reference));
    expect(term.modes.synchronizedOutputMode).toBe(false);
    term.dispose();
    reference.dispose();
  });
});
