import { describe, expect, it } from 'vitest';

import { breakLongRuns, markdownRenderer } from './markdown';
import { STEP_HTML, markdownSteps, sharedSteps, stepsHtml } from './markdown_steps';
import { remoteMarkdownSteps, renderRemoteMarkdown } from './remote_renderer';

const word = (n: number, unit = 'w') => unit.repeat(n);
const emoji = '\u{1F600}';

// Texts of every kind the renderers meet, and their long forms.
const TEXTS: [string, string][] = [
  ['empty', ''],
  ['paragraphs', 'One *two* **three**.\n\nFour ~~five~~ `six`.\n'],
  ['a fence with blank lines', '```ts\nconst a = 1;\n\n\nconst b = "<b>";\n```\n\nafter\n'],
  ['an unclosed fence', 'before\n\n```\nstill code\n\nmore\n'],
  ['indented code', '    code\n\n    more code\n\ntext\n'],
  ['tight and loose lists', '- a\n- b\n  - c\n\n1. one\n\n2. two\n\n   inner\n- [ ] task\n- [x] done\n'],
  ['a blockquote', '> quoted\n> lines\n>\n> - in a list\n\nout\n'],
  ['a table', '| a | b |\n|---|:-:|\n| 1 | <i>2</i> |\n| [x](https://e.org) | y |\n'],
  ['links', '[ok](https://e.org) [bad](javascript:alert(1)) <https://a.b> see https://x.org/p?q=1 and a@b.org\n'],
  ['reference links', '[one][r] and [two]\n\n[r]: https://e.org/r\n[two]: https://e.org/2 "T"\n'],
  ['wiki links', 'see [[notes/plan]] and [[a|b]]\n'],
  ['raw HTML', '<script>alert(1)</script>\n\n<div onclick="x">hi</div> <img src=x onerror=y>\n'],
  ['headings', '# One\n\nTwo\n===\n\n### three ###\n'],
  ['a long run', `${word(3 * 1024 * 1024)}\n`],
  ['a long run of surrogate pairs', `x${word(80 * 1024, emoji)}y\n`],
  [
    'long text around markup',
    `${word(40_000, 'ab ')}**${word(70_000, 'c')}** [l](https://e.org)\n\n${word(70_000, 'd')}`,
  ],
  ['a long list', Array.from({ length: 3000 }, (_, i) => `- item ${i} with [link](https://e.org/${i})`).join('\n')],
  [
    'a long table',
    `| a | b |\n|---|---|\n${Array.from({ length: 3000 }, (_, i) => `| ${i} | ${word(40, 'x')} |`).join('\n')}`,
  ],
  ['a long fence', `\`\`\`\n${word(200_000, '<&>\n')}\`\`\`\n`],
];

describe('markdown steps', () => {
  it.each(TEXTS)('make the HTML of the one-shot render: %s', (_name, text) => {
    const steps = remoteMarkdownSteps(text);
    expect(stepsHtml(steps)).toBe(renderRemoteMarkdown(text));
    // Cut as small as they can be, they still make the same HTML.
    const md = markdownRenderer();
    const src = breakLongRuns(text);
    expect(stepsHtml(markdownSteps(md, src, 16))).toBe(md.render(src));
  });

  it('cut a long text into pieces of about the budget, between whole elements', () => {
    const text = `${word(6 * 1024 * 1024)}\n`;
    const steps = remoteMarkdownSteps(text);
    expect(steps[0]).toEqual({ kind: 'enter', open: '<p>', close: '</p>\n' });
    expect(steps.at(-1)).toEqual({ kind: 'leave' });
    const pieces = steps.slice(1, -1);
    expect(pieces.length).toBeGreaterThan(60);
    for (const step of pieces) {
      expect(step.kind).toBe('html');
      if (step.kind !== 'html') continue;
      expect(step.html.length).toBeLessThanOrEqual(STEP_HTML + 64);
      expect(step.html.startsWith('<span class="md-run">') && step.html.endsWith('</span>')).toBe(true);
    }
  });

  it('never cut a surrogate pair', () => {
    for (const step of remoteMarkdownSteps(word(100_000, emoji))) {
      if (step.kind !== 'html') continue;
      expect(/[\ud800-\udbff]$/.test(step.html) || /^[\udc00-\udfff]/.test(step.html)).toBe(false);
    }
  });

  it('of a growing text share all but the end with the steps before', () => {
    const start = `# Title\n\n${word(300_000)}`;
    const before = remoteMarkdownSteps(start);
    const after = remoteMarkdownSteps(`${start}${word(1000)} and more\n\n- a list\n`);
    const kept = sharedSteps(before, after);
    expect(kept).toBeGreaterThan(before.length - 3);
    expect(kept).toBeLessThan(before.length);
    expect(sharedSteps(after, after)).toBe(after.length);
    expect(sharedSteps([], after)).toBe(0);
  });
});
