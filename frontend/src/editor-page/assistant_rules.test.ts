import { describe, expect, it } from 'vitest';

import {
  NEW_TURN,
  type Turn,
  applyStreamEvent,
  blockRange,
  chatFilePieces,
  endFailure,
  finishTurn,
  historyToSend,
  modelTierOf,
  parseChatFile,
  parseStreamLine,
  requestMessage,
  stopTurn,
} from './assistant_rules';

const texts = { error: (message: string) => `Error: ${message}`, diffProposed: 'Edits proposed' };
const data = (type: string, payload?: object) => `data: ${JSON.stringify({ type, data: payload })}`;

// Runs the lines of an answer through the panel's rules as the hook does.
function run(lines: string[]) {
  let turn: Turn = NEW_TURN;
  const effects: unknown[] = [];
  for (const line of lines) {
    const event = parseStreamLine(line);
    if (!event) continue;
    const step = applyStreamEvent(turn, event, texts, 'Reading');
    turn = step.turn;
    if (step.effect) effects.push(step.effect);
  }
  return { turn, effects, end: finishTurn(turn, texts) };
}

describe('the end of an answer', () => {
  it('leaves no reply and no history for only status and done', () => {
    const { turn, end } = run([data('status', { status: 'Thinking' }), data('done')]);
    expect(turn.status).toBe('');
    expect(end).toEqual({ reply: null, history: null });
  });

  it('keeps the error text of editor_error then done, outside the history', () => {
    const { end } = run([data('editor_error', { message: 'quota' }), data('done')]);
    expect(end).toEqual({ reply: { role: 'ai', text: 'Error: quota' }, history: null });
  });

  it('ends with the proposal text after streamed text, and hands the edits on', () => {
    const edits = [{ blockIndex: 1, action: 'replace', newText: 'New' }];
    const { effects, end } = run([
      data('agent_message', { content: 'I will ' }),
      data('agent_message', { content: 'change it.' }),
      data('edit_proposal', { edits }),
      data('done'),
    ]);
    expect(effects).toEqual([{ kind: 'proposal', edits }]);
    expect(end).toEqual({
      reply: { role: 'ai', text: 'Edits proposed', hasDiff: true },
      history: { role: 'assistant', content: 'Edits proposed' },
    });
  });

  it('puts streamed text in the history; a stop keeps it shown but out of the history', () => {
    const { turn, end } = run([
      data('agent_message', { content: 'Hello' }),
      data('agent_message', { content: ' there' }),
    ]);
    expect(end.history).toEqual({ role: 'assistant', content: 'Hello there' });
    expect(stopTurn(turn)).toEqual({ reply: { role: 'ai', text: 'Hello there' }, history: null });
    expect(stopTurn(NEW_TURN).reply).toBeNull();
  });

  it('asks for the document with the conversation id and shows the status until text comes', () => {
    const { turn, effects } = run([data('request_document', { conversation_id: 'c-1' })]);
    expect(effects).toEqual([{ kind: 'requestDocument', conversationId: 'c-1' }]);
    expect(turn.status).toBe('Reading');
  });

  it('names the failure of a stream that did not run to its end', () => {
    expect(endFailure({ outcome: 'http', status: 502, text: 'Bad Gateway' })).toBe('HTTP 502: Bad Gateway');
    expect(endFailure({ outcome: 'no_body' })).toBe('No response body');
    expect(endFailure({ outcome: 'network', text: 'refused' })).toBe('refused');
    expect(endFailure({ outcome: 'done' })).toBeNull();
    expect(endFailure({ outcome: 'cancelled' })).toBeNull();
  });
});

describe('stream lines', () => {
  it.each([
    ['no prefix', '{"type":"done"}'],
    ['prefix without its space', 'data:{"type":"done"}'],
    ['JSON that does not parse', 'data: {"type":'],
    ['another type', data('thinking', { content: 'x' })],
    ['a comment line', ': keep-alive'],
  ])('ignores %s', (_, line) => {
    expect(parseStreamLine(line)).toBeNull();
  });

  it('drops edits that are not edits', () => {
    const line = data('edit_proposal', {
      edits: [
        { blockIndex: 0, action: 'delete' },
        { blockIndex: -1, action: 'delete' },
        { blockIndex: 2, action: 'move' },
        'x',
      ],
    });
    expect(parseStreamLine(line)).toEqual({ type: 'edit_proposal', edits: [{ blockIndex: 0, action: 'delete' }] });
  });
});

describe('the request', () => {
  it('sends the last 20 of 25 history entries, the current user entry last', () => {
    const history = Array.from(
      { length: 25 },
      (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `m${i}` }) as const,
    );
    const sent = historyToSend(history);
    expect(sent).toHaveLength(20);
    expect(sent[0].content).toBe('m5');
    expect(sent[19]).toEqual({ role: 'user', content: 'm24' });
  });

  it('starts the message with the selection note when blocks are selected', () => {
    expect(requestMessage('Shorter', null)).toBe('Shorter');
    expect(requestMessage('Shorter', { startBlock: 2, endBlock: 4, blockCount: 3 })).toBe(
      'Użytkownik zaznaczył fragment dokumentu (bloki 2–4). Edytuj TYLKO w ramach tego zaznaczenia.\n\nShorter',
    );
  });

  it.each([
    [5, 5, null],
    [3, 12, { startBlock: 0, endBlock: 1, blockCount: 2 }],
    [12, 25, { startBlock: 1, endBlock: 2, blockCount: 2 }],
    [21, 22, { startBlock: 2, endBlock: 2, blockCount: 1 }],
    [40, 50, null],
  ])('gives the selection %i..%i the block range %j', (from, to, expected) => {
    expect(
      blockRange(
        [
          [1, 10],
          [10, 20],
          [20, 30],
        ],
        from,
        to,
      ),
    ).toEqual(expected);
  });

  it('reads any stored model tier other than the three as medium', () => {
    expect(['best', 'cheap', 'medium', 'fast', null].map(modelTierOf)).toEqual([
      'best',
      'cheap',
      'medium',
      'medium',
      'medium',
    ]);
  });
});

describe('the chat file', () => {
  it('reads back what it wrote, and a cleared, missing or broken file as no chat', () => {
    const messages = [
      { role: 'ai', text: 'Hi' },
      { role: 'ai', text: 'Done', hasDiff: true },
    ] as const;
    const history = [{ role: 'assistant', content: 'Done' }] as const;
    const text = [...chatFilePieces([...messages], [...history])].join('');
    expect(text).toContain('\n  "messages"');
    expect(parseChatFile(text)).toEqual({ messages, llmHistory: history });
    for (const bad of ['', null, '{', '{"messages":[]}', '[1]']) expect(parseChatFile(bad)).toBeNull();
  });

  it('is written in pieces that make the same text as ever, a reply of megabytes too', () => {
    const reply = `${'w'.repeat(300_000)} "żółw" 🐢\n`;
    const messages = [
      { role: 'ai' as const, text: 'Hi' },
      { role: 'user' as const, text: 'A long one' },
      { role: 'ai' as const, text: reply, hasDiff: true },
    ];
    const history = [
      { role: 'user' as const, content: 'A long one' },
      { role: 'assistant' as const, content: reply },
    ];
    const pieces = [...chatFilePieces(messages, history)];
    expect(pieces.length).toBeGreaterThan(8);
    const saved = messages.map((m) => ({ role: m.role, text: m.text, hasDiff: m.hasDiff ?? false }));
    expect(pieces.join('')).toBe(JSON.stringify({ messages: saved, llmHistory: history }, null, 2));
  });
});
