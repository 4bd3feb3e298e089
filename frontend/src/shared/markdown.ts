// Markdown to HTML for the dashboard and the editor page: CommonMark with
// tables, strikethrough, task lists and bare links made clickable. Raw HTML
// in the text is never passed through: it comes out as escaped text, and
// links with script-capable schemes (javascript:, vbscript:, file:, data:
// other than images) are not made links. A run of characters without white
// space longer than `MAX_RUN` is broken by zero-width spaces before it is
// rendered, so the page can wrap it and laying it out costs time in
// proportion to its length (one unbroken word of megabytes would otherwise
// hold the page for minutes); the text itself is kept as it is.

import MarkdownIt, { type Token } from 'markdown-it';

const TASK_MARK = /^\[([ xX])\][ \t]/;

// "- [ ] text" and "- [x] text" become list items with a disabled check box.
function taskLists(md: MarkdownIt): void {
  md.core.ruler.after('inline', 'task_lists', (state) => {
    const tokens = state.tokens;
    for (let i = 2; i < tokens.length; i++) {
      const inline = tokens[i];
      if (
        inline.type !== 'inline' ||
        tokens[i - 1].type !== 'paragraph_open' ||
        tokens[i - 2].type !== 'list_item_open'
      ) {
        continue;
      }
      const first = inline.children?.[0];
      if (!first || first.type !== 'text') continue;
      const mark = TASK_MARK.exec(first.content);
      if (!mark) continue;
      first.content = first.content.slice(mark[0].length);
      const box = new state.Token('task_checkbox', 'input', 0);
      box.meta = { checked: mark[1] !== ' ' };
      inline.children!.unshift(box);
      tokens[i - 2].attrJoin('class', 'task-list-item');
    }
  });
  md.renderer.rules.task_checkbox = (tokens: Token[], index: number) =>
    `<input class="task-list-item-checkbox" type="checkbox" disabled${tokens[index].meta?.checked ? ' checked' : ''}> `;
}

// "[[target]]" and "[[target|label]]" become links that name their target
// in `data-wiki` and show the label (the target when there is none); the
// page resolves the target among the project's files when it is clicked.
function wikiLinks(md: MarkdownIt): void {
  md.inline.ruler.before('link', 'wiki_link', (state, silent) => {
    const start = state.pos;
    if (state.src.charCodeAt(start) !== 0x5b || state.src.charCodeAt(start + 1) !== 0x5b) return false;
    const end = state.src.indexOf(']]', start + 2);
    if (end < 0) return false;
    const inner = state.src.slice(start + 2, end);
    if (inner.includes('\n') || inner.includes('[')) return false;
    const bar = inner.indexOf('|');
    const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
    const label = (bar >= 0 ? inner.slice(bar + 1) : inner).trim() || target;
    if (target === '') return false;
    if (!silent) {
      const open = state.push('wiki_open', 'a', 1);
      open.attrs = [
        ['href', '#'],
        ['class', 'wikilink'],
        ['data-wiki', target],
      ];
      const text = state.push('text', '', 0);
      text.content = label;
      state.push('wiki_close', 'a', -1);
    }
    state.pos = end + 2;
    return true;
  });
}

// The longest run without white space the renderer is given.
export const MAX_RUN = 256;
const ZERO_WIDTH_SPACE = '\u200b';
const SPACE = /\s/;

// The text with a zero-width space after every `MAX_RUN` characters of a
// longer run, never between the halves of a surrogate pair. One pass.
export function breakLongRuns(text: string): string {
  const parts: string[] = [];
  let from = 0;
  let run = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (SPACE.test(text[i])) {
      run = 0;
      continue;
    }
    const unit = text.charCodeAt(i);
    if (run >= MAX_RUN && !(unit >= 0xdc00 && unit <= 0xdfff)) {
      parts.push(text.slice(from, i), ZERO_WIDTH_SPACE);
      from = i;
      run = 0;
    }
    run += 1;
  }
  if (parts.length === 0) return text;
  parts.push(text.slice(from));
  return parts.join('');
}

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: false });
  md.use(taskLists);
  md.use(wikiLinks);
  return md;
}

let renderer: MarkdownIt | null = null;

export function markdownRenderer(): MarkdownIt {
  renderer ??= createRenderer();
  return renderer;
}

// The HTML of a Markdown text.
export function renderMarkdown(text: string): string {
  return markdownRenderer().render(breakLongRuns(text));
}

// The text without its HTML comments.
export const stripHtmlComments = (text: string) => text.replace(/<!--[\s\S]*?-->/g, '');
