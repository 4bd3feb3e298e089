import { describe, expect, it } from 'vitest';

import { joinInTasks } from './next_task';

function* slowPieces(count: number) {
  for (let i = 0; i < count; i += 1) {
    const until = performance.now() + 1;
    while (performance.now() < until);
    yield `${i},`;
  }
}

describe('joinInTasks', () => {
  it('joins the pieces over several tasks, and not at all once cancelled', async () => {
    const expected = [...slowPieces(30)].join('');
    let tasks = 0;
    const counting = setInterval(() => (tasks += 1), 0);
    const text = await new Promise<string>((resolve) => joinInTasks(slowPieces(30), resolve, 4));
    clearInterval(counting);
    expect(text).toBe(expected);
    expect(tasks).toBeGreaterThan(0);

    let done = false;
    const cancel = joinInTasks(slowPieces(30), () => (done = true), 4);
    await new Promise((resolve) => setTimeout(resolve, 10));
    cancel();
    await new Promise((resolve) => setTimeout(resolve, 60));
    expect(done).toBe(false);
  });
});
