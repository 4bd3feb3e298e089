import MarkdownIt from 'markdown-it';
import { describe, expect, it, vi } from 'vitest';

import { MAX_RUN, RUN_BLOCK, breakLongRuns, renderMarkdown } from './markdown';
import { renderRemoteMarkdown } from './remote_markdown';

describe('renderMarkdown', () => {
  it('escapes raw HTML instead of passing it through', () => {
    const html = renderMarkdown('Hi <script>alert(1)</script>\n\n<img src=x onerror=alert(1)>\n');
    expect(html).not.toContain('<script');
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
  });

  it('does not make links of script-capable addresses', () => {
    const html = renderMarkdown('[x](javascript:alert(1)) [y](https://example.org/a)');
    expect(html).not.toContain('href="javascript:');
    expect(html).toContain('<a href="https://example.org/a">y</a>');
  });

  it('renders tables, strikethrough and bare links', () => {
    const html = renderMarkdown('| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ see https://example.org\n');
    expect(html).toContain('<table>');
    expect(html).toContain('<td>1</td>');
    expect(html).toContain('<s>old</s>');
    expect(html).toContain('<a href="https://example.org">https://example.org</a>');
  });

  it('renders task list items with disabled check boxes', () => {
    const html = renderMarkdown('- [ ] open\n- [x] done\n- [y] plain\n- plain too\n');
    expect(html).toContain(
      '<li class="task-list-item"><input class="task-list-item-checkbox" type="checkbox" disabled> open</li>',
    );
    expect(html).toContain('type="checkbox" disabled checked> done</li>');
    expect(html).toContain('<li>[y] plain</li>');
    expect(html).toContain('<li>plain too</li>');
    expect(renderMarkdown('[ ] not in a list\n')).toBe('<p>[ ] not in a list</p>\n');
  });
});

describe('wiki links', () => {
  it('become links that name their target and show their label', () => {
    const cases: [string, string][] = [
      ['see [[notes/plan]].', '<p>see <a href="#" class="wikilink" data-wiki="notes/plan">notes/plan</a>.</p>\n'],
      ['[[ plan | the plan ]]', '<p><a href="#" class="wikilink" data-wiki="plan">the plan</a></p>\n'],
      ['[[a"<b>]]', '<p><a href="#" class="wikilink" data-wiki="a&quot;&lt;b&gt;">a&quot;&lt;b&gt;</a></p>\n'],
      ['`[[code]]` and [[ ]] and [[open', '<p><code>[[code]]</code> and [[ ]] and [[open</p>\n'],
      ['[[a [[b]] [[c\nd]]', '<p>[[a <a href="#" class="wikilink" data-wiki="b">b</a> [[c\nd]]</p>\n'],
    ];
    for (const [text, html] of cases) expect(renderMarkdown(text)).toBe(html);
  });
});

// The longest run of characters without white space or a zero-width space.
function longestRun(text: string): number {
  let longest = 0;
  for (const run of text.split(/[\s\u200b]+/)) longest = Math.max(longest, run.length);
  return longest;
}

describe('long unbroken runs', () => {
  const word = 'ab'.repeat(3 * 1024 * 1024); // one word of 6 MiB
  const renderers: [string, (text: string) => string][] = [
    ['renderMarkdown', renderMarkdown],
    ['renderRemoteMarkdown', renderRemoteMarkdown],
  ];

  it.each(renderers)('%s gives the renderer runs of at most MAX_RUN characters', (_name, render) => {
    const seen: string[] = [];
    const spy = vi.spyOn(MarkdownIt.prototype, 'render').mockImplementation((src) => {
      seen.push(String(src));
      return '';
    });
    try {
      render(`Before ${word} after, and \`${'x'.repeat(MAX_RUN * 3 + 1)}\` in code.`);
    } finally {
      spy.mockRestore();
    }
    expect(seen).toHaveLength(1);
    expect(longestRun(seen[0])).toBeLessThanOrEqual(MAX_RUN);
    // Nothing is lost: only zero-width spaces were added.
    expect(seen[0].replace(/\u200b/g, '')).toContain(word);
  });

  it.each(renderers)('%s shows a long piece of text in blocks that are laid out on screen only', (_name, render) => {
    const pair = '😀';
    const text = `${'x'.repeat(RUN_BLOCK - 1)}${pair}${'y'.repeat(RUN_BLOCK * 2)}`;
    const html = render(`**${text}** and more`);
    const blocks = [...html.matchAll(/<span class="md-run">([^<]*)<\/span>/g)].map((m) => m[1]);
    expect(blocks.length).toBeGreaterThanOrEqual(3);
    expect(blocks.join('').replace(/\u200b/g, '')).toBe(text);
    for (const block of blocks) {
      expect(block.length).toBeLessThanOrEqual(RUN_BLOCK + 1);
      expect(/^[\udc00-\udfff]/.test(block)).toBe(false);
    }
    expect(html).toMatch(/^<p><strong><span class="md-run">/);
    expect(render('A short paragraph.')).toBe('<p>A short paragraph.</p>\n');
  });

  it('keeps shorter words, links and surrogate pairs whole', () => {
    const link = `https://example.org/${'p'.repeat(200)}`;
    expect(breakLongRuns(`see ${link} now`)).toBe(`see ${link} now`);
    const emoji = `a${'😀'.repeat(MAX_RUN)}`;
    const broken = breakLongRuns(emoji);
    expect(broken.replace(/\u200b/g, '')).toBe(emoji);
    for (const part of broken.split('\u200b')) {
      expect(part.length).toBeLessThanOrEqual(MAX_RUN + 1);
      expect(/^[\udc00-\udfff]/.test(part)).toBe(false);
    }
    expect(renderRemoteMarkdown(`**${'y'.repeat(MAX_RUN * 2)}**`)).toContain('<strong>');
  });
});
