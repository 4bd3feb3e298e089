import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage, installBridge } from '../testing/fakes';

type Ipc = typeof import('./index');
type Emit = (name: unknown, payload?: unknown, target?: unknown) => void;

let ipc: Ipc;
let deliver: Emit;

beforeEach(async () => {
  freshPage(null);
  ipc = await import('./index');
  deliver = (globalThis as unknown as { __mvlEmit: Emit }).__mvlEmit;
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('event bridge', () => {
  it('hands byte events to their listeners as the bytes of the base64 text', async () => {
    const seen: unknown[] = [];
    await ipc.listen('agent-output:a1', (event) => seen.push(event.payload));
    const deliverBytes = (globalThis as unknown as { __mvlEmitBytes: Emit }).__mvlEmitBytes;
    // 0xe2 0x97 0x8f is "●"; lengths with and without padding, and a text that is not base64.
    for (const [text, bytes] of [
      ['4peP', [0xe2, 0x97, 0x8f]],
      ['G1s=', [27, 91]],
      ['/w==', [255]],
      ['', []],
      ['*', []],
    ] as const) {
      deliverBytes('agent-output:a1', text);
      expect(Array.from(seen.pop() as Uint8Array)).toEqual(bytes);
    }
    deliverBytes('agent-output:a2', 'AA==');
    deliverBytes('agent-output:a1', 7);
    expect(seen).toEqual([]);
  });

  it('joins an event sent in parts and hands it on once, after its last part', async () => {
    const seen: unknown[] = [];
    await ipc.listen('files-changed', (event) => seen.push(event.payload), { target: 'editor' });
    const part = (globalThis as unknown as { __mvlEmitPart: (...args: unknown[]) => void }).__mvlEmitPart;
    const payload = { lines: ['data: {"content":"żółw 🐢"}'], n: 1 };
    const text = JSON.stringify(payload);
    const pieces = [text.slice(0, 5), text.slice(5, 17), text.slice(17)];
    pieces.forEach((piece, i) => {
      expect(seen).toEqual([]);
      part('files-changed', i, i === pieces.length - 1, piece, 'editor');
    });
    expect(seen).toEqual([payload]);
    // To another label: joined, not handed to this listener.
    part('files-changed', 0, true, '7', 'settings');
    expect(seen).toHaveLength(1);
  });

  it.each([
    ['a part without the first', [[1, true, '{}']]],
    [
      'a part out of order',
      [
        [0, false, '{"a":'],
        [2, true, '1}'],
      ],
    ],
    [
      'a part of another event',
      [
        [0, false, '{"a":'],
        [1, true, '1}', 'other'],
      ],
    ],
    [
      'parts that are no JSON text',
      [
        [0, false, '{"a":'],
        [1, true, '}'],
      ],
    ],
    [
      'a part after the last',
      [
        [0, true, '1'],
        [1, true, '2'],
      ],
    ],
    ['a part that is no text', [[0, true, 5]]],
  ])('drops an event in parts on %s', (_, parts) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const joiner = ipc.eventParts();
    const results = (parts as unknown[][]).map(([index, last, text, name]) =>
      joiner.add(name ?? 'files-changed', index, last, text),
    );
    expect(results.at(-1)).toBeUndefined();
    expect(warn).toHaveBeenCalled();
    // The next event in parts comes through whole.
    expect(joiner.add('files-changed', 0, false, '[1,')).toBeUndefined();
    expect(joiner.add('files-changed', 1, true, '2]')).toEqual({ payload: [1, 2] });
  });

  it('delivers events by name with their payload until unlistened', async () => {
    const seen: unknown[] = [];
    const unlisten = await ipc.listen('files-changed', (event) => seen.push(event));
    await ipc.listen('friction-changed', () => seen.push('other'));
    deliver('files-changed', { path: '/w/a.md' });
    deliver('agent-output:a1', 'x');
    expect(seen).toEqual([{ event: 'files-changed', id: expect.any(Number), payload: { path: '/w/a.md' } }]);
    unlisten();
    deliver('files-changed', null);
    expect(seen).toHaveLength(1);
  });

  it('gives a missing payload as null and ignores events without a text name', async () => {
    const payloads: unknown[] = [];
    await ipc.listen('open-view', (event) => payloads.push(event.payload));
    deliver('open-view');
    deliver(42, 'x');
    expect(payloads).toEqual([null]);
  });

  it('runs a once handler for the first event only', async () => {
    const handler = vi.fn();
    await ipc.once('auth-success', handler);
    deliver('auth-success', 1);
    deliver('auth-success', 2);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0][0].payload).toBe(1);
  });

  it('lets a handler unlisten another one while an event is delivered', async () => {
    const second = vi.fn();
    let unlistenSecond = () => {};
    await ipc.listen('curation-changed', () => unlistenSecond());
    unlistenSecond = await ipc.listen('curation-changed', second);
    deliver('curation-changed', null);
    deliver('curation-changed', null);
    // An unlistened handler is never called again, not even for the event
    // that is being delivered.
    expect(second).not.toHaveBeenCalled();
  });

  it('keeps delivering to the others when a handler throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await ipc.listen('files-changed', () => {
      throw new Error('boom');
    });
    await ipc.listen('files-changed', after);
    expect(() => deliver('files-changed', null)).not.toThrow();
    expect(after).toHaveBeenCalledTimes(1);
  });

  it('filters events sent to one label by the listener target', async () => {
    const anyTarget = vi.fn();
    const mainOnly = vi.fn();
    await ipc.listen('sync-complete', anyTarget);
    await ipc.listen('sync-complete', mainOnly, { target: 'main' });
    deliver('sync-complete', null, 'settings');
    expect(anyTarget).toHaveBeenCalledTimes(1);
    expect(mainOnly).not.toHaveBeenCalled();
    deliver('sync-complete', null, 'main');
    deliver('sync-complete', null);
    expect(mainOnly).toHaveBeenCalledTimes(2);
  });

  it('sends emit and emitTo as shell operations', async () => {
    const calls = installBridge(() => ({ ok: null }));
    await ipc.emit('crew-status', { ok: true });
    await ipc.emitTo('settings', 'sync-started');
    expect(calls).toEqual([
      { cmd: 'event|emit', args: { event: 'crew-status', payload: { ok: true } } },
      { cmd: 'event|emit_to', args: { target: 'settings', event: 'sync-started', payload: null } },
    ]);
  });
});
