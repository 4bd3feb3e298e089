import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage, installBridge } from '../../shared/testing/fakes';
import {
  answerSteps,
  freeTextPosition,
  freeTextSteps,
  groupTurns,
  hasControlByte,
  lastScreenLines,
  insertPaths,
  lineDiff,
  messageSteps,
  optionText,
  recordTimes,
  resultSummary,
  slashMatches,
  transcriptKey,
  turnSeconds,
  quotePath,
  visibleName,
  wantsExtraEnter,
  fileType,
} from './chat_rules';
import {
  allDecided,
  candidatePill,
  candidatesToScore,
  formatScore,
  identityKind,
  scoreFact,
  sectionsFor,
  shorten,
  taskRows,
  twoDigits,
  visibleEntries,
  waitingFactsOf,
  type FactCandidate,
  type ScorerCalls,
  type SessionContextView,
} from './context_rules';
import { kwelScorerCalls, scoringOn } from './fact_scorer';
import { promptId, readScreenActivity, readScreenAsk, readScreenPrompt, readScreenStatus } from './screen';
import { firstWithMore, resolveSessionId, storedAgentView } from './session';
import { parseTranscriptItems } from './transcript';

beforeEach(() => freshPage('en'));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const line = (value: unknown) => JSON.stringify(value);

describe('promptId', () => {
  it.each([
    ['', '1505'],
    ['abc', 'b885c8b'],
  ])('of %j is %s', (text, id) => expect(promptId(text)).toBe(id));

  it('stays an unsigned 32-bit hexadecimal for long texts', () => {
    expect(promptId('Do you want to proceed? '.repeat(50))).toMatch(/^[0-9a-f]{1,8}$/);
  });
});

describe('readScreenPrompt', () => {
  it('takes the longest run of consecutive numbers: 1, 2, 4, 5, 6 gives 4 to 6', () => {
    const prompt = readScreenPrompt(['Pick one', '1. a', '2. b', 'Then', '4. d', '5. e', '6. f']);
    expect(prompt?.options.map((option) => option.key)).toEqual(['4', '5', '6']);
    expect(prompt?.promptText).toBe('Then');
  });

  it('prefers the later of two runs of equal length, and needs two options', () => {
    expect(readScreenPrompt(['A?', '1. x', '2. y', 'B?', '1. p', '2. q'])?.promptText).toBe('B?');
    expect(readScreenPrompt(['Only', '1. one'])).toBeNull();
    expect(readScreenPrompt(['1. a', '3. c'])).toBeNull();
  });

  it('reads a framed permission prompt with pointer, descriptions, hints and a diff preview', () => {
    const rows = [
      '╭──────────────────────────────╮',
      '│ Edit file                    │',
      '│   12 -old line               │',
      '│   12 +new line               │',
      '│ Do you want to make this edit to a.md? │',
      '│ ❯ 1. Yes                     │',
      '│   2. Yes, allow all edits (shift+tab) │',
      '│      during this session     │',
      '│   3. No, and tell Claude what to do differently (esc) │',
      '│ Esc to cancel                │',
      '╰──────────────────────────────╯',
    ];
    const prompt = readScreenPrompt(rows)!;
    expect(prompt.promptText).toBe('Do you want to make this edit to a.md?');
    expect(prompt.options).toEqual([
      { key: '1', label: 'Yes' },
      { key: '2', label: 'Yes, allow all edits (shift+tab)', desc: 'during this session' },
      { key: '3', label: 'No, and tell Claude what to do differently (esc)' },
    ]);
    expect(prompt.preview).toEqual(['12 -old line', '12 +new line']);
    expect(prompt.id).toBe(
      `${promptId(prompt.promptText)}|1.Yes|2.Yes, allow all edits (shift+tab)|` +
        '3.No, and tell Claude what to do differently (esc)',
    );
    expect(readScreenAsk(rows)?.id).toBe(prompt.id);
  });

  it('has an empty question when nothing with words stands above the options', () => {
    const prompt = readScreenPrompt(['───', '❯ 1. Go', '  2. Stop'])!;
    expect(prompt.promptText).toBe('');
    expect(prompt.preview).toBeUndefined();
  });

  it('asks only when the pointer stands at an option in the last 15 lines', () => {
    expect(readScreenAsk(['Steps:', '1. build', '2. test'])).toBeNull();
    const screen = ['Proceed?', '❯ 1. Yes', '  2. No', ...Array.from({ length: 15 }, (_, i) => `output ${i}`)];
    expect(readScreenAsk(screen)).toBeNull();
    expect(readScreenAsk(screen.slice(0, 10))?.promptText).toBe('Proceed?');
    // The blank rows under a prompt at the top of a fresh screen do not count.
    expect(readScreenAsk([...screen.slice(0, 3), ...Array.from({ length: 30 }, () => '')])?.promptText).toBe(
      'Proceed?',
    );
  });
});

describe('screen status and activity', () => {
  it.each([
    [['API error (529) · attempt 2/10'], 'chat.status.apiRetry', { n: '2', max: '10' }],
    [['api error: bad gateway'], 'chat.status.api', undefined],
    [['Overloaded'], 'chat.status.overloaded', undefined],
    [['Retrying in 5s'], 'chat.status.connection', undefined],
  ])('%j', (rows, key, args) => expect(readScreenStatus(rows)).toEqual(args ? { key, args } : { key }));

  it('reads the label, seconds, tokens and thinking time of the activity row', () => {
    expect(readScreenActivity(['', '✻ Pondering… (12s · ↓ 1.2k tokens · thought for 3s)'])).toEqual({
      label: 'Pondering',
      seconds: 12,
      tokens: '1.2k',
      thoughtFor: 3,
    });
    expect(readScreenActivity(['(5s elapsed)'])).toBeNull();
    expect(readScreenActivity(['· (7s) …'])).toEqual({ label: null, seconds: 7 });
  });
});

describe('parseTranscriptItems', () => {
  const assistant = (uuid: string, requestId: string, content: unknown) =>
    line({ type: 'assistant', uuid, requestId, message: { content } });

  it('reads texts, thinking, tools with edits, their results and user messages', () => {
    const lines = [
      line({ type: 'user', uuid: 'u1', message: { content: 'Fix the report' } }),
      assistant('a1', 'r1', [
        { type: 'thinking', thinking: 'hmm' },
        { type: 'tool_use', id: 't1', name: 'Edit', input: { file_path: '/w/a.md', old_string: 'x', new_string: 'y' } },
        { type: 'tool_use', id: 't2', name: 'Bash', input: { command: 'ls' } },
      ]),
      line({
        type: 'user',
        uuid: 'u2',
        parentUuid: 'a1',
        message: {
          content: [
            { type: 'tool_result', tool_use_id: 't1', content: [{ type: 'text', text: 'done' }] },
            { type: 'tool_result', tool_use_id: 't2', is_error: true, content: 'boom' },
          ],
        },
      }),
      assistant('a2', 'r1', 'All done'),
      'not json',
      '',
      line([1, 2]),
    ];
    const items = parseTranscriptItems(lines);
    expect(items.map((item) => [item.kind, item.id])).toEqual([
      ['user', 'u1'],
      ['thinking', 'a1:0'],
      ['tool', 'a1:1'],
      ['tool', 'a1:2'],
      ['result', 'u2:tr:0'],
      ['result', 'u2:tr:1'],
      ['text', 'a2:0'],
    ]);
    expect(items[2]).toMatchObject({
      tool: 'Edit',
      detail: '/w/a.md',
      status: 'ok',
      edit: { file: '/w/a.md', hunks: [{ old: 'x', new: 'y' }] },
    });
    expect(items[3]).toMatchObject({ detail: 'ls', status: 'error' });
    expect(items[4]).toMatchObject({ turnId: 'r1', ok: true, summary: 'done' });
    expect(groupTurns(items).map((group) => group.kind)).toEqual(['user', 'turn']);
  });

  it('shows only what the user typed as their messages', () => {
    const items = parseTranscriptItems([
      line({
        type: 'user',
        uuid: 'u1',
        message: { content: '<system-reminder>Todo list is empty</system-reminder>\nFix the report' },
      }),
      line({
        type: 'user',
        uuid: 'u2',
        message: { content: [{ type: 'text', text: '<system-reminder>x</system-reminder>' }] },
      }),
      line({ type: 'user', uuid: 'u3', isMeta: true, message: { content: 'Caveat: local commands' } }),
      line({ type: 'user', uuid: 'u4', isSidechain: true, message: { content: 'Search the repo for TODO' } }),
      line({ type: 'assistant', uuid: 'a4', isSidechain: true, message: { content: [{ type: 'text', text: 'sub' }] } }),
      line({ type: 'user', uuid: 'u5', message: { content: '<command-name>/clear</command-name>' } }),
      line({ type: 'user', uuid: 'u6', message: { content: 'Thanks <system-reminder>never closed' } }),
    ]);
    expect(items).toEqual([
      { kind: 'user', id: 'u1', text: 'Fix the report' },
      { kind: 'user', id: 'u6', text: 'Thanks' },
    ]);
  });

  it('keeps the last lines of an ended agent without blanks or the end marker', () => {
    const rows = ['', 'Welcome', 'API Error: Connection error.', '   ', '[The agent has ended]', '', ''];
    expect(lastScreenLines(rows, '[The agent has ended]')).toEqual(['Welcome', 'API Error: Connection error.']);
    expect(lastScreenLines(['a', 'b', 'c'], '[x]', 2)).toEqual(['b', 'c']);
  });

  it('keeps texts and tool blocks of a turn in the order they came', () => {
    const items = parseTranscriptItems([
      assistant('a1', 'r1', [{ type: 'text', text: 'I will read the plan first.' }]),
      assistant('a2', 'r1', [{ type: 'tool_use', id: 't1', name: 'Read', input: { file_path: 'plan.md' } }]),
      line({
        type: 'user',
        uuid: 'u1',
        parentUuid: 'a2',
        message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'ok' }] },
      }),
      assistant('a3', 'r1', [{ type: 'text', text: 'The plan is fine.' }]),
    ]);
    const [turn] = groupTurns(items);
    expect(turn?.kind === 'turn' ? turn.segments.map((part) => part.kind) : []).toEqual(['text', 'work', 'text']);
  });

  it('gives a line without uuid "rec" and its index; an unknown tool result joins its parent', () => {
    const items = parseTranscriptItems([
      '',
      line({ type: 'user', message: { content: 'hi' } }),
      line({
        type: 'user',
        parentUuid: 'p9',
        message: { content: [{ type: 'tool_result', tool_use_id: 'zz', content: 'x' }] },
      }),
      line({
        type: 'user',
        uuid: 'u4',
        toolUseResult: { is_error: true, text: 'bad' },
        message: { content: 'ignored' },
      }),
    ]);
    expect(items).toEqual([
      { kind: 'user', id: 'rec1', text: 'hi' },
      { kind: 'result', id: 'rec2:tr:0', turnId: 'p9', toolUseId: 'zz', ok: true, summary: 'x' },
      { kind: 'result', id: 'u4:tr:0', turnId: 'u4', toolUseId: '', ok: false, summary: 'bad' },
    ]);
  });

  it('names a deliverable once, at its first mention, and reads MultiEdit and Write edits', () => {
    const items = parseTranscriptItems([
      assistant('a1', 'r1', 'Wrote deliverables/raport-końcowy.docx'),
      assistant('a2', 'r2', [
        {
          type: 'tool_use',
          name: 'MultiEdit',
          input: {
            path: 'deliverables/raport-końcowy.docx',
            edits: [{ old_string: '', new_string: '' }, { old_string: 'a' }],
          },
        },
        { type: 'tool_use', name: 'Write', input: { file_path: 'b.md', content: 'new' } },
      ]),
    ]);
    expect(items.filter((item) => item.kind === 'file')).toEqual([
      {
        kind: 'file',
        id: 'file:deliverables/raport-końcowy.docx',
        turnId: 'a1',
        path: 'deliverables/raport-końcowy.docx',
      },
    ]);
    const tools = items.filter((item) => item.kind === 'tool');
    expect(tools.map((item) => item.kind === 'tool' && item.edit)).toEqual([
      { file: 'deliverables/raport-końcowy.docx', hunks: [{ old: 'a', new: '' }] },
      { file: 'b.md', hunks: [{ old: '', new: 'new' }] },
    ]);
  });
});

describe('chat rules', () => {
  it('keys a line by its uuid, else the whole line, so a replay adds nothing', () => {
    const lines = [line({ uuid: 'x', type: 'user' }), 'plain'];
    const seen = new Set<string>();
    const shown = [...lines, ...lines].filter((text) => {
      const key = transcriptKey(text);
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    expect(shown).toEqual(lines);
  });

  it("measures a turn from its records' times", () => {
    const times = recordTimes([
      line({ uuid: 'a', timestamp: '2026-01-01T10:00:00Z' }),
      line({ uuid: 'b', timestamp: '2026-01-01T10:00:41.6Z' }),
      line({ uuid: 'c', timestamp: 'never' }),
    ]);
    const work = [
      { kind: 'thinking', id: 'a:0', turnId: 't', text: '' },
      { kind: 'thinking', id: 'b:1', turnId: 't', text: '' },
    ] as const;
    expect(turnSeconds([...work], times)).toBe(42);
    expect(turnSeconds([{ kind: 'thinking', id: 'c:0', turnId: 't', text: '' }], times)).toBeNull();
  });

  it('cuts a 161-character summary to 157 and "…", keeps 160', () => {
    expect(resultSummary('x'.repeat(161))).toBe(`${'x'.repeat(157)}…`);
    expect(resultSummary('x'.repeat(160))).toBe('x'.repeat(160));
    expect(resultSummary('  a \n\t b ')).toBe('a b');
  });

  it('answers a free-text prompt with cursor-downs, the text and Enter, with their pauses', () => {
    const prompt = readScreenPrompt(['Which name?', '❯ 1. Alpha', '  2. Beta', '  3. Type something.'])!;
    const position = freeTextPosition(prompt);
    expect(position).toBe(2);
    expect(freeTextSteps(position, 'Gamma')).toEqual([
      { data: '\u001b[B' },
      { pause: 60 },
      { data: '\u001b[B' },
      { pause: 60 },
      { pause: 140 },
      { data: 'Gamma' },
      { pause: 200 },
      { data: '\r' },
    ]);
    expect(answerSteps({ key: '1', label: 'Alpha' })).toEqual([{ data: '1' }, { pause: 120 }, { data: '\r' }]);
    expect(messageSteps('hi')).toEqual([{ data: 'hi' }, { pause: 140 }, { data: '\r' }]);
    // A message is text: an escape or Ctrl-C in it is no key.
    expect(messageSteps('a\u001b[2J\u0003b\nc')[0]).toEqual({ data: 'a[2Jb\nc' });
    expect(freeTextSteps(0, 'x\u001b\u0015y')[1]).toEqual({ data: 'xy' });
  });

  it('sends the extra Enter only without a new line and without a prompt on the screen', () => {
    expect(wantsExtraEnter(3, 3, false)).toBe(true);
    expect(wantsExtraEnter(3, 4, false)).toBe(false);
    expect(wantsExtraEnter(3, 3, true)).toBe(false);
  });

  it('strips key hints and translates the common answers', () => {
    expect(optionText('Yes, allow all edits (shift+tab)')).toEqual({
      text: 'Yes, allow all edits',
      key: 'chat.option.allowEdits',
    });
    expect(optionText("Yes, and don't ask again for npm test commands in /w/P")).toEqual({
      text: "Yes, and don't ask again for npm test commands in /w/P",
      key: 'chat.option.dontAskAgain',
      what: 'npm test commands in /w/P',
    });
    expect(optionText('No, and tell Claude what to do differently (esc)').key).toBe('chat.option.tellClaude');
    expect(optionText('Maybe later')).toEqual({ text: 'Maybe later' });
    expect(optionText('No (esc)')).toEqual({ text: 'No', key: 'chat.option.no' });
    expect(optionText('Yes.')).toEqual({ text: 'Yes', key: 'chat.option.yes' });
  });

  it('lists slash commands that start with the input first, at most 8', () => {
    const commands = [
      '/review',
      '/clear',
      '/pr-comments',
      '/compact',
      '/resume',
      '/cost',
      '/context',
      '/config',
      '/copy',
      '/doctor',
      '/co-author',
    ].map((name) => ({ name, description: '' }));
    expect(slashMatches('/co', commands).map((command) => command.name)).toEqual([
      '/compact',
      '/cost',
      '/context',
      '/config',
      '/copy',
      '/co-author',
      '/pr-comments',
    ]);
    expect(slashMatches('/co x', commands)).toEqual([]);
    expect(slashMatches('co', commands)).toEqual([]);
  });

  it('inserts dropped paths as one shell word each', () => {
    expect(insertPaths('', ['/w/a.md'])).toBe('/w/a.md ');
    expect(insertPaths('see  ', ['/w/my file.pdf', '/w/b.md'])).toBe("see '/w/my file.pdf' /w/b.md ");
    const cases: [string, string][] = [
      ['/w/Raport_v2-final.md', '/w/Raport_v2-final.md'],
      ["/w/it's.md", "'/w/it'\\''s.md'"],
      ['/w/"$(touch X)".md', `'/w/"$(touch X)".md'`],
      ['/w/`id` & ; | > < * ? ~ {a,b} !x.md', "'/w/`id` & ; | > < * ? ~ {a,b} !x.md'"],
      ['/w/zażółć.md', "'/w/zażółć.md'"],
      ["/w/''", "'/w/'\\'''\\'''"],
    ];
    for (const [path, quoted] of cases) expect(quotePath(path)).toBe(quoted);
    // What a POSIX shell reads back from the quoted form is the path itself.
    const unquote = (word: string) => (word.startsWith("'") ? word.slice(1, -1).split("'\\''").join("'") : word);
    for (const [path, quoted] of cases) expect(unquote(quoted)).toBe(path);
  });

  it('refuses dropped names that hold a control byte', () => {
    const hostile = [
      '/w/report\r!touch X\r.txt',
      '/w/a\nb',
      '/w/\u001b[31mred',
      '/w/\u0003',
      '/w/\u0015',
      '/w/\u0017',
      '/w/\u0004',
      '/w/\u007f',
      '/w/\u009b1m',
      '/w/\u0000',
    ];
    for (const path of hostile) expect(hasControlByte(path)).toBe(true);
    expect(hasControlByte('/w/zażółć – „ok”.md')).toBe(false);
    expect(insertPaths('see', hostile)).toBe('see');
    expect(insertPaths('', ['/w/ok.md', hostile[0]])).toBe('/w/ok.md ');
    expect(visibleName(hostile[0])).toBe('report\u240d!touch X\u240d.txt');
    expect(visibleName('/w/\u007f\u009b')).toBe('\u2421\ufffd');
  });

  it('names file types', () => {
    expect(['a.PDF', 'b.csv', 'c.docx', 'd.md', 'e.tar', 'f.xyz', 'noext'].map(fileType)).toEqual([
      { text: 'PDF' },
      { key: 'chat.fileType.sheet' },
      { key: 'chat.fileType.document' },
      { text: 'Markdown' },
      { key: 'chat.fileType.archive' },
      { text: 'XYZ' },
      { key: 'chat.fileType.file' },
    ]);
  });

  it('diffs lines by their longest common subsequence', () => {
    expect(lineDiff('a\nb\nc', 'a\nx\nc\nd')).toEqual([
      { type: 'ctx', text: 'a' },
      { type: 'del', text: 'b' },
      { type: 'add', text: 'x' },
      { type: 'ctx', text: 'c' },
      { type: 'add', text: 'd' },
    ]);
    expect(lineDiff('', 'new')).toEqual([
      { type: 'del', text: '' },
      { type: 'add', text: 'new' },
    ]);
  });
});

describe('agent tab rules', () => {
  it("resolves the session id: the stored one, the folder's last, else a new one", async () => {
    const last = vi.fn(async () => 'last-sid');
    expect(await resolveSessionId({ restart: 0, tool: 'claude', cwd: '/w/P', initialSessionId: 's1' }, last)).toBe(
      's1',
    );
    expect(await resolveSessionId({ restart: 0, tool: 'claude', cwd: '/w/P' }, last)).toBe('last-sid');
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    expect(await resolveSessionId({ restart: 1, tool: 'claude', cwd: '/w/P', initialSessionId: 's1' }, last)).toMatch(
      uuid,
    );
    expect(await resolveSessionId({ restart: 0, tool: 'codex', cwd: '/w/P' }, last)).toMatch(uuid);
    expect(
      await resolveSessionId({ restart: 0, tool: 'claude', cwd: '/w/P' }, async () => {
        throw new Error('x');
      }),
    ).toMatch(uuid);
    expect(last).toHaveBeenCalledTimes(1);
    const fresh = vi.fn(async () => null);
    expect(await resolveSessionId({ restart: 0, tool: 'claude' }, fresh)).toMatch(uuid);
    expect(fresh).not.toHaveBeenCalled();
  });

  it('keeps codex in the raw view whatever is stored', () => {
    localStorage.setItem('mvl.agentView', 'simplified');
    expect(storedAgentView('codex')).toBe('raw');
    expect(storedAgentView('claude')).toBe('simplified');
    localStorage.setItem('mvl.agentView', 'raw');
    expect(storedAgentView('claude')).toBe('raw');
  });

  it('shows the first attention line and the number of more', () => {
    expect(firstWithMore(['a', 'b', 'c'])).toBe('a (+2)');
    expect(firstWithMore(['a'])).toBe('a');
  });

  it('gives tabs ids unique across page loads', async () => {
    const { TabSequence } = await import('../shell/tabs');
    const before = new TabSequence();
    const after = new TabSequence();
    const first = before.id('agent');
    expect(first).toMatch(/^a1-/);
    expect(after.id('agent')).not.toBe(first);
    expect(before.id('agent')).toMatch(/^a2-/);
  });
});

describe('context panel rules', () => {
  it("counts the open session facts of the agent's project, wherever in it the agent works", () => {
    const fact = (decision: unknown) => ({ decision });
    const proposals = [
      { project: 'Raport roczny', facts: [fact(null), fact(null), fact({ decision: 'keep' })] },
      { project: 'Raport roczny', facts: [fact(null), fact(null)] },
      { project: 'Other', facts: [fact(null)] },
      { project: '', facts: [fact(null)] },
    ];
    expect(waitingFactsOf(proposals, '/w/Raport roczny')).toBe(4);
    expect(waitingFactsOf(proposals, '/w/Raport roczny/notes')).toBe(4);
    expect(waitingFactsOf(proposals, '/w/Raport')).toBe(0);
    expect(waitingFactsOf(proposals, null)).toBe(0);
  });

  const candidate = (over: Partial<FactCandidate>): FactCandidate => ({
    review_id: '',
    key: 'k',
    statement: 's',
    quote: 'q',
    decision: null,
    score: null,
    ...over,
  });

  it('shows sections by identity kind', () => {
    expect(sectionsFor(identityKind(null))).toEqual(['shared', 'caught', 'task']);
    expect(sectionsFor(identityKind({ teams: [] }))).toEqual(['project', 'caught', 'task']);
    expect(sectionsFor(identityKind({ teams: [{}] }))).toEqual(['org', 'project', 'caught', 'task']);
  });

  it('shows five of seven entries and the two more', () => {
    expect(visibleEntries([1, 2, 3, 4, 5, 6, 7], false)).toEqual({ shown: [1, 2, 3, 4, 5], hidden: 2 });
    expect(visibleEntries([1, 2, 3, 4, 5, 6, 7], true).hidden).toBe(0);
  });

  it.each([
    [{ decision: 'share', score: 0.1 }, undefined, { kind: 'shared' }],
    [{ decision: 'keep' }, undefined, { kind: 'keep' }],
    [{}, undefined, { kind: 'unchecked' }],
    [{ score: 0.49 }, undefined, { kind: 'weak', score: 0.49 }],
    [{ score: 0.5 }, undefined, { kind: 'score', score: 0.5, ok: false }],
    [{ score: 0.1 }, 0.7, { kind: 'score', score: 0.7, ok: true }],
  ])('candidate %j with local score %s', (over, local, pill) =>
    expect(candidatePill(candidate(over as Partial<FactCandidate>), local)).toEqual(pill),
  );

  it('sends to the inbox only while a fact waits for a decision', () => {
    expect(allDecided([candidate({ decision: 'share' }), candidate({ decision: 'keep' })])).toBe(true);
    expect(allDecided([candidate({ decision: 'share' }), candidate({ decision: null })])).toBe(false);
  });

  it('formats scores with two decimals in the UI locale', () => {
    expect(formatScore(0.5, 'en')).toBe('0.50');
    expect(formatScore(0.7, 'pl')).toBe('0,70');
    expect(twoDigits(9)).toBe('09');
  });

  it('scores only a confident decision with a supported value in range', async () => {
    const decisions = [
      { confidence: 0.69, result: { supported: 0.9 } },
      { confidence: 0.7, result: { supported: 1.2 } },
      { confidence: 0.7, result: { supported: 0.8 } },
    ];
    const seen: unknown[] = [];
    const calls: ScorerCalls = {
      candidates: async (_file, _text, sphere) => [{ id: sphere ? 'org' : 'c1', text: `long  ${'w '.repeat(400)}` }],
      decide: async (input) => {
        seen.push(input);
        return decisions.shift() ?? null;
      },
    };
    const fact = { statement: 's', quote: 'q' };
    expect(await scoreFact(fact, '/w/P', 'org', calls)).toBeNull();
    expect(await scoreFact(fact, '/w/P', 'free', calls)).toBeNull();
    expect(await scoreFact(fact, '/w/P', 'anon', calls)).toBe(0.8);
    expect((seen[0] as { cards: { id: string; text: string }[] }).cards[0]?.id).toBe('org');
    // Cut to 499 characters, the trailing blank dropped, then "…".
    expect((seen[0] as { cards: { text: string }[] }).cards[0]?.text).toMatch(/^long w( w){246}…$/);
    expect((seen[2] as { cards: unknown[] }).cards).toEqual([]);
    expect(shorten('a  b   c', 4)).toBe('a b…');
  });

  it("scores through the judgement service only while it is on, sending the panel's calls", async () => {
    expect([
      scoringOn(null),
      scoringOn({ mode: 'kwel', enabled: false }),
      scoringOn({ mode: 'agent', enabled: true }),
      scoringOn({ mode: 'kwel', enabled: true }),
    ]).toEqual([false, false, false, true]);
    const calls = installBridge((call) =>
      call.cmd === 'knowledge_candidates'
        ? { ok: [{ id: 'knowledge/a.md', text: 'A' }] }
        : { ok: { kind: 'fact_filter', result: { supported: 0.9 }, confidence: 0.8, decisionId: '' } },
    );
    expect(
      await scoreFact(
        { statement: 'Deploys run on Fridays', quote: 'we deploy Fridays' },
        '/w/P',
        'free',
        kwelScorerCalls,
      ),
    ).toBe(0.9);
    expect(calls).toEqual([
      {
        cmd: 'knowledge_candidates',
        args: { file: '/w/P', text: 'Deploys run on Fridays we deploy Fridays', sphere: false, limit: null },
      },
      {
        cmd: 'kwel_decide',
        args: {
          kind: 'fact_filter',
          project: '/w/P',
          input: {
            fact: 'Deploys run on Fridays',
            quote: 'we deploy Fridays',
            cards: [{ id: 'knowledge/a.md', text: 'A' }],
          },
        },
      },
    ]);
    expect(await kwelScorerCalls.decide({ fact: 'f', quote: 'q', cards: [] }, null)).toEqual({
      confidence: 0.8,
      result: { supported: 0.9 },
    });
    expect(calls.at(-1)).toEqual({
      cmd: 'kwel_decide',
      args: { kind: 'fact_filter', input: { fact: 'f', quote: 'q', cards: [] } },
    });
  });

  it('queues unscored candidates once and keeps added task rows', () => {
    const context = {
      candidates: [
        candidate({ key: 'a' }),
        candidate({ key: 'b', score: 0.3 }),
        candidate({ key: 'c', decision: 'keep' }),
        candidate({ key: 'd' }),
      ],
    } as SessionContextView;
    expect(candidatesToScore(context, new Set(['d'])).map((c) => c.key)).toEqual(['a']);
    const receipt = { column: 'Todo', line: '4' };
    expect(
      taskRows(
        [
          { text: 'x', status: 'done', in_tasks: true },
          { text: 'y', status: 'open', in_tasks: false },
          { text: 'z', status: 'open', in_tasks: true },
        ],
        new Map([['x', receipt]]),
      ),
    ).toEqual([{ text: 'x', receipt }, { text: 'y' }]);
  });
});
