import { describe, expect, it } from 'vitest';

import { remoteMarkdownStepsAway } from './markdown_worker';
import { remoteMarkdownSteps } from './remote_renderer';

describe('remoteMarkdownStepsAway', () => {
  it('renders the same steps in the page where no worker starts', async () => {
    expect(typeof Worker).toBe('undefined');
    const text = `# Title\n\n${'w'.repeat(200_000)}\n\n- [a](https://e.org) <b>x</b>\n`;
    await expect(remoteMarkdownStepsAway(text)).resolves.toEqual(remoteMarkdownSteps(text));
  });
});
