import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';

import { HOLD, RELEASE, createOutputFeed, type FeedScheduler } from './output_feed';
import { createSyncTracker } from './sync_output';
import { parsed, screen } from './xterm_test_support';

// The real emulator (its parser runs without a page) is the measure: the
// tracker must read the mode as it does, at every byte of a stream, and
// bytes put where the tracker sees a gap between sequences must change
// nothing of the screen.

const encoder = new TextEncoder();
const ESC = '\u001b';

// Pieces agents' streams are made of, with the mode's sequences in their
// forms, resets, strings, broken sequences and characters of every length.
const PIECES = [
  'plain words ',
  '\r\n',
  'zażółć gęślą ',
  '● ✻ … 🙂 § ',
  `${ESC}[1;34m`,
  `${ESC}[0m`,
  `${ESC}[38;5;208m`,
  `${ESC}[2K\r`,
  `${ESC}[?2026h`,
  `${ESC}[?2026l`,
  `${ESC}[?25;2026h`,
  `${ESC}[?2026;25l`,
  `${ESC}[?2026:1h`,
  `${ESC}[?02026l`,
  `${ESC}[?2026$p`,
  `${ESC}[2026h`,
  `${ESC}[>2026h`,
  `${ESC}[!p`,
  `${ESC}[?2026 h`,
  '\u009b?2026h',
  '\u009b?2026l',
  `${ESC}]0;a title ${ESC}[?2026h\u0007`,
  `${ESC}]0;ends at BEL [?2026l\u0007`,
  `${ESC}]8;;https://example.org${ESC}\\link${ESC}]8;;${ESC}\\`,
  `${ESC}P1;2|unknown${ESC}\\`,
  `${ESC}_apc [?2026l${ESC}\\`,
  `${ESC}(B`,
  `${ESC}[`,
  `${ESC}[?20`,
  `${ESC}]`,
  '\u0018',
];

// A seeded generator, so that a failure repeats.
function random(seed: number) {
  let state = seed >>> 0;
  return (n: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

function stream(seed: number, pieces = 40): Uint8Array {
  const next = random(seed);
  let text = '';
  for (let i = 0; i < pieces; i += 1) text += PIECES[next(PIECES.length)];
  const bytes = encoder.encode(text);
  // Now and then a broken character too.
  if (next(2) === 0) {
    const at = next(bytes.length);
    return Uint8Array.from([...bytes.subarray(0, at), 0xc5, ...bytes.subarray(at)]);
  }
  return bytes;
}

const terminal = () => new Terminal({ cols: 40, rows: 8, scrollback: 1000, allowProposedApi: true, logLevel: 'off' });

// The emulator's mode after each prefix of the bytes (index: bytes read).
async function modes(bytes: Uint8Array): Promise<boolean[]> {
  const term = terminal();
  const seen = [term.modes.synchronizedOutputMode];
  for (let i = 0; i < bytes.length; i += 1) {
    term.write(bytes.subarray(i, i + 1), () => seen.push(term.modes.synchronizedOutputMode));
  }
  await parsed(term);
  term.dispose();
  return seen;
}

describe('synchronized output tracker', () => {
  it('reads the mode as the emulator does after every byte, and its gaps take bytes of its own unchanged', async () => {
    for (let seed = 1; seed <= 40; seed += 1) {
      const bytes = stream(seed);
      const expected = await modes(bytes);
      const tracker = createSyncTracker();
      const open = [tracker.open];
      const between = [tracker.between];
      for (let i = 0; i < bytes.length; i += 1) {
        tracker.scan(bytes.subarray(i, i + 1));
        open.push(tracker.open);
        between.push(tracker.between);
      }
      expect(open, `stream ${seed}`).toEqual(expected);
      // Read in pieces of any size, it tells the same at the end of each.
      const next = random(seed);
      const pieces = createSyncTracker();
      for (let at = 0; at < bytes.length;) {
        const end = Math.min(bytes.length, at + 1 + next(64));
        pieces.scan(bytes.subarray(at, end));
        expect([pieces.open, pieces.between], `stream ${seed} at ${end}`).toEqual([open[end], between[end]]);
        at = end;
      }

      // A hold opened and closed at every gap where the agent's is closed.
      const reference = terminal();
      const mixed = terminal();
      // (The stretches between the gaps go over whole: the emulator's
      // decoder drops some characters split within.)
      reference.write(bytes);
      let from = 0;
      for (let i = 0; i <= bytes.length; i += 1) {
        if (!between[i] || open[i]) continue;
        mixed.write(bytes.subarray(from, i));
        mixed.write(Uint8Array.from([...HOLD, ...RELEASE]));
        from = i;
      }
      mixed.write(bytes.subarray(from));
      await Promise.all([parsed(reference), parsed(mixed)]);
      expect(screen(mixed), `stream ${seed}`).toEqual(screen(reference));
      reference.dispose();
      mixed.dispose();
    }
  });

  it('tells whether a hold ended in the bytes read', () => {
    const cases: [string, boolean, boolean][] = [
      // bytes, a hold ended in them, the agent's hold open after them
      [`${ESC}[?2026h`, false, true],
      [`${ESC}[?2026h text ${ESC}[?2026l`, true, false],
      [`${ESC}[?2026l`, true, false], // a close with nothing open ends the feed's hold too
      [`${ESC}[?2026h${ESC}c`, true, false],
      [`${ESC}[?2026h${ESC}[!p`, true, false],
      [`${ESC}[?2026l${ESC}[?2026h`, true, true],
      [`${ESC}[?25l`, false, false],
    ];
    for (const [text, ended, open] of cases) {
      const tracker = createSyncTracker();
      expect([tracker.scan(encoder.encode(text)), tracker.open], JSON.stringify(text)).toEqual([ended, open]);
    }
  });
});

// The feed on the real emulator: frames and the clock are the test's, the
// emulator parses as it does on the page.
async function runFeed(chunks: Uint8Array[], holdMs: number) {
  const term = terminal();
  const frames: (() => void)[] = [];
  let now = 0;
  const schedule: FeedScheduler = (run) => {
    frames.push(run);
    return () => {
      const at = frames.indexOf(run);
      if (at >= 0) frames.splice(at, 1);
    };
  };
  // Each write of the feed's own, with the agent's bytes handed over before it.
  const own: { bytes: string; at: number }[] = [];
  let handed = 0;
  const feed = createOutputFeed(
    {
      write: (data, done) => {
        if (data === HOLD || data === RELEASE) own.push({ bytes: data === HOLD ? 'hold' : 'release', at: handed });
        else handed += data.length;
        term.write(data, done);
      },
    },
    { maxInFlight: 64, minInFlight: 64, startInFlight: 64, schedule, clock: () => now, holdMs },
  );
  for (const chunk of chunks) feed.push(chunk);
  for (let i = 0; i < 10000 && frames.length > 0; i += 1) {
    now += 20;
    frames.splice(0).forEach((run) => run());
    await parsed(term);
  }
  return { term, own };
}

describe('output feed holding the screen', () => {
  it('holds only where the agent holds nothing and between its sequences, and leaves the screen as the stream does', async () => {
    for (let seed = 100; seed < 130; seed += 1) {
      const bytes = Uint8Array.from([...stream(seed, 120), ...encoder.encode(`${ESC}[?2026l\r\nEND\r\n`)]);
      const expected = await modes(bytes);
      const next = random(seed);
      const chunks: Uint8Array[] = [];
      for (let at = 0; at < bytes.length;) {
        const size = 1 + next(40);
        chunks.push(bytes.subarray(at, at + size));
        at += size;
      }
      const { term, own } = await runFeed(chunks, 60);
      const reference = terminal();
      reference.write(bytes);
      await parsed(reference);
      expect(screen(term), `stream ${seed}`).toEqual(screen(reference));
      expect(own.length, `stream ${seed}`).toBeGreaterThan(0);
      for (const write of own) expect(expected[write.at], `stream ${seed}, ${write.bytes} at ${write.at}`).toBe(false);
      // No hold is left open.
      expect(term.modes.synchronizedOutputMode, `stream ${seed}`).toBe(false);
      term.dispose();
      reference.dispose();
    }
  });
});
