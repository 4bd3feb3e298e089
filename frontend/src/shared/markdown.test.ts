import { describe, expect, it } from 'vitest';

import { renderMarkdown } from './markdown';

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
    ];
    for (const [text, html] of cases) expect(renderMarkdown(text)).toBe(html);
  });
});
