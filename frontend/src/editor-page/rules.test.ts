import { describe, expect, it } from 'vitest';

import {
  AUTO_SAVE_LABEL,
  type HistoryIo,
  MAX_VERSIONS,
  djb2,
  entryName,
  historyFolder,
  joinFrontMatter,
  loadEntries,
  metaBadges,
  newHistoryCache,
  newSnapshotId,
  applicationOrder,
  previewPlan,
  recordVersion,
  snapshotExtension,
  splitFrontMatter,
  withoutEmptyListItems,
} from './rules';
import { type Locale, translateIn } from '../shared/core/i18n';

const tIn = (locale: Locale) =>
  Object.assign((key: string, args?: Record<string, unknown>) => translateIn(locale, key, args), {
    has: (key: string) => translateIn(locale, key) !== key,
  });

function memoryIo(files: Map<string, string> = new Map()): HistoryIo & { files: Map<string, string> } {
  return {
    files,
    read: async (path) => {
      const text = files.get(path);
      if (text === undefined) throw new Error('No such file or directory');
      return text;
    },
    write: async (path, content) => {
      files.set(path, content);
    },
    remove: async (path) => {
      files.delete(path);
    },
  };
}

// A random source that yields the given ids' characters in turn.
function drawing(...stems: string[]): () => number {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  const values = stems
    .join('')
    .split('')
    .map((c) => (alphabet.indexOf(c) + 0.5) / 36);
  let i = 0;
  return () => values[i++ % values.length];
}

describe('front matter', () => {
  it('keeps the block byte for byte, empty values included, and splits the fields', () => {
    const block = '---\ntitle: Onboarding\ntags:\nimportance: 0.8\nempty: \n---\n';
    const split = splitFrontMatter(`${block}# Onboarding\n\nText.\n`);
    expect(split.block).toBe(block);
    expect(split.body).toBe('# Onboarding\n\nText.\n');
    expect(split.fields).toEqual({ title: 'Onboarding', importance: '0.8' });
    expect(joinFrontMatter(split.block, 'New text\n')).toBe(`${block}New text\n`);
  });

  it.each([
    ['no block', '# Title\n'],
    ['CR LF line breaks', '---\r\ntitle: x\r\n---\r\nbody'],
    ['unclosed block', '---\ntitle: x\nbody'],
  ])('a text with %s is all body', (_, text) => {
    expect(splitFrontMatter(text)).toEqual({ block: '', fields: {}, body: text });
    expect(joinFrontMatter('', 'Rendered\n')).toBe('Rendered\n');
  });

  it('shows the badges present, in order', () => {
    expect(metaBadges({ section: 'Ops', confidence: '0.9', type: 'fact', title: 'x' }, tIn('en'), 'en')).toEqual([
      'Fact',
      'confidence: 0.9',
      'Ops',
    ]);
    // In Polish every badge is Polish, numbers with a decimal comma; a type
    // the catalogue does not know stays as written.
    expect(metaBadges({ type: 'procedure', importance: '0.8', confidence: '0.9' }, tIn('pl'), 'pl')).toEqual([
      'Procedura',
      'waga: 0,8',
      'pewność: 0,9',
    ]);
    expect(metaBadges({ type: 'memo', importance: 'high' }, tIn('pl'), 'pl')).toEqual(['memo', 'waga: high']);
  });
});

describe('where the history lives', () => {
  it('names the folder by the djb2 of the file name', () => {
    expect(djb2('abc')).toBe('b885c8b');
    expect(djb2('')).toBe('1505');
    // 32 bits, unsigned: a long name wraps rather than going negative.
    expect(djb2('a'.repeat(100))).toMatch(/^[0-9a-f]{1,8}$/);
    expect(historyFolder('/s/team/coll/sources/abc', false)).toBe('/s/team/coll/sources/.config/history/b885c8b');
    expect(historyFolder('/s/team/coll/abc', true)).toBe('/s/team/coll/.mervoline/history/b885c8b');
    expect(historyFolder('/s/dir/', false)).toBe(`/s/dir/.config/history/${djb2('unknown')}`);
  });

  it.each([
    ['/a/b.md', 'md'],
    ['/a/notes.txt', 'txt'],
    ['/a.b/README', 'md'],
    ['/a/x.tar.gz', 'gz'],
  ])('snapshot extension of %s is %s', (path, ext) => expect(snapshotExtension(path)).toBe(ext));

  it('draws a snapshot id again while the name is taken', () => {
    const taken = new Set(['aaaa.md']);
    expect(newSnapshotId('md', (id) => taken.has(id), drawing('aaaa', 'b0c1'))).toBe('b0c1.md');
  });
});

describe('recording a version', () => {
  const path = '/s/team/coll/abc.md';
  const folder = historyFolder(path, true);
  const record = (io: HistoryIo, text: string, now: number, extra: object = {}) =>
    recordVersion(io, { path, text, source: 'user.save', label: 'Auto-save', configIsFile: true, now, ...extra });

  it.each([
    ['from disk', undefined],
    ["with the page's cache", newHistoryCache()],
  ])('merges saves of one source under 10 s apart, and starts anew after a pause (%s)', async (_, cache) => {
    const io = memoryIo();
    const record = (target: HistoryIo, text: string, now: number, extra: object = {}) =>
      recordVersion(target, {
        path,
        text,
        source: 'user.save',
        label: 'Auto-save',
        configIsFile: true,
        now,
        cache,
        ...extra,
      });
    expect(await record(io, 'v1', 1_000)).toBe('added');
    expect(await record(io, 'v1', 2_000)).toBe('unchanged');
    // 30 s of typing with pauses under 10 s: one entry whose time moves on.
    for (let t = 5_000; t <= 31_000; t += 9_000) expect(await record(io, `v${t}`, t)).toBe('merged');
    let entries = await loadEntries(io, folder);
    expect(entries).toHaveLength(1);
    expect(entries[0].timestamp).toBe(23_000);
    expect(io.files.get(`${folder}/${entries[0].id}`)).toBe('v23000');
    // A pause of 10 s, or another source, starts a new entry.
    expect(await record(io, 'later', 33_000)).toBe('added');
    expect(await record(io, 'restored', 34_000, { source: 'user.revert', label: 'Restored' })).toBe('added');
    entries = await loadEntries(io, folder);
    expect(entries.map((e) => [e.source, e.label])).toEqual([
      ['user.revert', 'Restored'],
      ['user.save', 'Auto-save'],
      ['user.save', 'Auto-save'],
    ]);
    const manifest = JSON.parse(io.files.get(`${folder}/entries.json`) ?? '');
    expect(manifest.resource).toBe(path);
    expect(io.files.get(`${folder}/entries.json`)).toContain('\n  "entries": [');
  });

  it('reads nothing back once cached, and reads the disk again after a failed write', async () => {
    const io = memoryIo();
    let reads = 0;
    let failing = false;
    const counted: HistoryIo = {
      read: (p) => {
        reads += 1;
        return io.read(p);
      },
      write: async (p, content) => {
        if (failing) throw new Error('No space left on device');
        await io.write(p, content);
      },
      remove: io.remove,
    };
    const cache = newHistoryCache();
    await record(counted, 'v1', 1_000, { cache });
    reads = 0;
    expect(await record(counted, 'v2', 2_000, { cache })).toBe('merged');
    expect(await record(counted, 'v2', 3_000, { cache })).toBe('unchanged');
    expect(reads).toBe(0);
    failing = true;
    await expect(record(counted, 'v3', 4_000, { cache })).rejects.toThrow('No space');
    failing = false;
    // Someone else's list on disk now: the next record starts from it.
    const entries = await loadEntries(io, folder);
    io.files.set(
      `${folder}/entries.json`,
      JSON.stringify({
        resource: path,
        entries: [{ id: 'zzzz.md', timestamp: 3_500, source: 'ai.apply', label: '' }, ...entries],
      }),
    );
    expect(await record(counted, 'v3', 5_000, { cache })).toBe('added');
    expect((await loadEntries(io, folder)).map((e) => e.source)).toEqual(['user.save', 'ai.apply', 'user.save']);
  });

  it('keeps 50 entries: the 51st removes the oldest and its snapshot', async () => {
    const io = memoryIo();
    for (let i = 0; i < MAX_VERSIONS; i += 1) await record(io, `text ${i}`, i * 20_000);
    const before = await loadEntries(io, folder);
    const oldest = before[before.length - 1];
    expect(io.files.has(`${folder}/${oldest.id}`)).toBe(true);
    await record(io, 'text 50', 50 * 20_000);
    const after = await loadEntries(io, folder);
    expect(after).toHaveLength(MAX_VERSIONS);
    expect(after.map((e) => e.id)).not.toContain(oldest.id);
    expect(io.files.has(`${folder}/${oldest.id}`)).toBe(false);
    // Every listed snapshot is still there, one per entry.
    expect(new Set(after.map((e) => e.id)).size).toBe(MAX_VERSIONS);
    for (const entry of after) expect(io.files.has(`${folder}/${entry.id}`)).toBe(true);
  });

  it('never writes over a snapshot that is already on disk', async () => {
    const io = memoryIo(new Map([[`${folder}/aaaa.md`, 'someone else']]));
    await record(io, 'mine', 1_000, { random: drawing('aaaa', 'bbbb') });
    expect(io.files.get(`${folder}/aaaa.md`)).toBe('someone else');
    expect(io.files.get(`${folder}/bbbb.md`)).toBe('mine');
  });

  it.each([
    ['missing', undefined],
    ['empty', ''],
    ['invalid', '{"entries": ['],
    ['of another shape', '{"entries": {"id": 1}}'],
  ])('an %s entries.json counts as no history', async (_, text) => {
    const io = memoryIo(text === undefined ? new Map() : new Map([[`${folder}/entries.json`, text]]));
    expect(await record(io, 'first', 1_000)).toBe('added');
    expect(await loadEntries(io, folder)).toHaveLength(1);
  });

  it('drops listed ids that would reach out of the folder', async () => {
    const io = memoryIo(
      new Map([
        [
          `${folder}/entries.json`,
          JSON.stringify({
            resource: path,
            entries: [
              { id: '../../abc.md', timestamp: 1, source: 'user.save', label: '' },
              { id: 'ab12.md', timestamp: 1, source: 'user.save', label: '' },
            ],
          }),
        ],
      ]),
    );
    expect((await loadEntries(io, folder)).map((e) => e.id)).toEqual(['ab12.md']);
  });

  it('reports a failed write', async () => {
    const io = {
      ...memoryIo(),
      write: async () => {
        throw new Error('outside_workspace');
      },
    };
    await expect(record(io, 'text', 1)).rejects.toThrow('outside_workspace');
  });
});

describe('previewing a version', () => {
  it('marks what the current text added and what it removed', () => {
    expect(previewPlan(['# T', 'new', 'kept', ''], ['# T', 'old', 'kept', 'gone'])).toEqual({
      inserted: [1],
      removed: [
        { after: 1, text: 'old' },
        { after: 3, text: 'gone' },
      ],
    });
  });

  it('shows no marks when every block still exists, in any order', () => {
    expect(previewPlan(['b', 'a', 'c'], ['a', 'b', 'c'])).toEqual({ inserted: [], removed: [] });
  });

  it('places removed text past the end after the last block', () => {
    expect(previewPlan(['a'], ['a', 'x', 'y']).removed).toEqual([
      { after: 0, text: 'x' },
      { after: 0, text: 'y' },
    ]);
    expect(previewPlan([], ['x']).removed).toEqual([{ after: -1, text: 'x' }]);
  });
});

describe('applying an edit proposal', () => {
  it('applies from the highest block down and skips what lies outside the document', () => {
    const edits = [
      { blockIndex: 2, action: 'delete' as const },
      { blockIndex: 5, action: 'delete' as const },
      { blockIndex: 6, action: 'replace' as const, newText: 'x' },
      { blockIndex: 0, action: 'insert' as const, newText: '' },
      { blockIndex: 5, action: 'insert' as const, newText: 'after five' },
      { blockIndex: -1, action: 'delete' as const },
    ];
    expect(applicationOrder(edits, 6).map((e) => [e.edit.blockIndex, e.position])).toEqual([
      [5, 1],
      [5, 4],
      [2, 0],
    ]);
  });
});

describe('empty list items', () => {
  type B = { type: string; content?: unknown; children: B[] };
  const text = (t: string) => [{ type: 'text', text: t, styles: {} }];
  it('go at any depth, with the items that held only them', () => {
    const blocks: B[] = [
      {
        type: 'bulletListItem',
        content: text('keep'),
        children: [
          { type: 'checkListItem', content: [], children: [] },
          {
            type: 'numberedListItem',
            content: text(''),
            children: [{ type: 'bulletListItem', content: [], children: [] }],
          },
        ],
      },
      { type: 'bulletListItem', content: [], children: [] },
      { type: 'paragraph', content: [], children: [] },
    ];
    expect(withoutEmptyListItems(blocks)).toEqual([
      { type: 'bulletListItem', content: text('keep'), children: [] },
      { type: 'paragraph', content: [], children: [] },
    ]);
  });
});

describe('history entry names', () => {
  const t = (key: string) => `<${key}>`;
  it.each([
    [{ source: 'user.save', label: AUTO_SAVE_LABEL }, '<editor.snapshot.autoSave>'],
    [{ source: 'user.save', label: 'Przed zmianami AI' }, '<editor.snapshot.beforeAi>'],
    [{ source: 'user.revert', label: 'Szkic' }, 'Szkic'],
    [{ source: 'ai.apply', label: '' }, '<editor.source.aiApply>'],
    [{ source: 'tool.other', label: '' }, 'tool.other'],
  ])('%o is shown as %s', (entry, shown) => {
    expect(entryName(entry, t)).toBe(shown);
  });

  // A label recorded by a page in one language reads in the other; the
  // user's own label inside "Restored: …" stays as written.
  it.each([
    ['pl', 'Restored: First draft', 'Przywrócono: First draft'],
    ['pl', 'Restored: Auto-save', 'Przywrócono: Autozapis'],
    ['en', 'Przywrócono: Przed przywróceniem', 'Restored: Before restoring'],
    ['en', 'AI edits accepted', 'AI edits accepted'],
  ] as const)('in %s, %s reads %s', (locale, label, shown) => {
    expect(entryName({ source: 'user.revert', label }, tIn(locale))).toBe(shown);
  });
});
