import { describe, expect, it } from 'vitest';

import { answerQuestion, askConfirm, dismissError, noticeState, reportError } from './notices';

describe('page notices', () => {
  it('keeps one notice per text until it is closed', () => {
    reportError('Saving failed: disk full');
    reportError('Saving failed: disk full');
    reportError('Export failed');
    const texts = noticeState().errors.map((notice) => notice.text);
    expect(texts).toEqual(['Saving failed: disk full', 'Export failed']);
    for (const notice of noticeState().errors) dismissError(notice.id);
    expect(noticeState().errors).toEqual([]);
  });

  it('answers each question once, in the order asked', async () => {
    const first = askConfirm('Delete a.md?', { danger: true });
    const second = askConfirm('Delete b.md?');
    const [a, b] = noticeState().questions;
    expect([a.message, b.message]).toEqual(['Delete a.md?', 'Delete b.md?']);
    answerQuestion(a.id, true);
    answerQuestion(b.id, false);
    answerQuestion(b.id, true);
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
    expect(noticeState().questions).toEqual([]);
  });
});
