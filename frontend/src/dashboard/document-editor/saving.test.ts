import { describe, expect, it } from 'vitest';

import { saveOverRead } from './saving';

// A file on a fake disk, written only while it holds the expected text, as
// the back end's write_local_file does.
function disk(initial: string | null, answer: boolean, changeAfterRead?: string) {
  let text = initial;
  const writes: Array<{ text: string; expected?: string }> = [];
  let asked = 0;
  return {
    get text() {
      return text;
    },
    writes,
    get asked() {
      return asked;
    },
    calls: {
      write: async (_path: string, next: string, expected?: string) => {
        writes.push({ text: next, expected });
        if (expected !== undefined && text !== expected) throw 'file_changed_on_disk';
        text = next;
      },
      read: async () => {
        if (text === null) throw 'No such file or directory (os error 2)';
        const seen = text;
        if (changeAfterRead !== undefined) text = changeAfterRead;
        return seen;
      },
      askOverwrite: async () => {
        asked += 1;
        return answer;
      },
    },
  };
}

describe('saveOverRead', () => {
  it.each([
    // name, on disk, answer, change after the look, outcome, on disk after, questions
    ['unchanged: written in one step, nothing asked', 'read', true, undefined, 'saved', 'mine', 0],
    ['changed, declined: nothing written', 'theirs', false, undefined, 'declined', 'theirs', 1],
    ['changed, accepted: written over the version on disk', 'theirs', true, undefined, 'saved', 'mine', 1],
    ['gone, accepted: written in its place', null, true, undefined, 'saved', 'mine', 1],
    ['gone, declined: nothing written', null, false, undefined, 'declined', null, 1],
  ] as const)('%s', async (_name, initial, answer, later, outcome, after, questions) => {
    const file = disk(initial, answer, later);
    await expect(saveOverRead(file.calls, '/w/p/doc.md', 'mine', 'read')).resolves.toBe(outcome);
    expect(file.text).toBe(after);
    expect(file.asked).toBe(questions);
    expect(file.writes[0]).toEqual({ text: 'mine', expected: 'read' });
  });

  it('a change made after the question is still refused', async () => {
    const file = disk('theirs', true, 'theirs again');
    await expect(saveOverRead(file.calls, '/w/p/doc.md', 'mine', 'read')).rejects.toBe('file_changed_on_disk');
    expect(file.text).toBe('theirs again');
    expect(file.writes[1]).toEqual({ text: 'mine', expected: 'theirs' });
  });

  it('other failures reject without a question', async () => {
    const file = disk('read', true);
    file.calls.write = async () => {
      throw 'text_too_large: 70 MiB, at most 64 MiB';
    };
    await expect(saveOverRead(file.calls, '/w/p/doc.md', 'mine', 'read')).rejects.toBe(
      'text_too_large: 70 MiB, at most 64 MiB',
    );
    expect(file.asked).toBe(0);
  });
});
