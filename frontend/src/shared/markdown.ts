// Markdown to HTML for the dashboard and the editor page: CommonMark with
// tables, strikethrough, task lists and bare links made clickable. Raw HTML
// in the text is never passed through: it comes out as escaped text, and
// links with script-capable schemes (javascript:, vbscript:, file:, data:
// other than images) are not made links. A run of characters without white
// space longer than `MAX_RUN` is broken by zero-width spaces before it is
// rendered, so the page can wrap it and laying it out costs time in
// proportion to its length (one unbroken word of megabytes would otherwise
// hold the page for minutes); the text itself is kept as it is. A piece of
// text longer than `RUN_BLOCK` comes out in blocks of that size (class
// "md-run", laid out only while on screen: shared/styles/page.css), so even
// megabytes of it never hold the page for longer than a screenful takes.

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
    // The target ends at the first "]]" of its line, before any other "[":
    // the search stops there, so text full of "[[" costs time in proportion
    // to its length.
    let end = start + 2;
    for (; end < state.posMax; end += 1) {
      const c = state.src.charCodeAt(end);
      if (c === 0x0a || c === 0x5b) return false;
      if (c === 0x5d && state.src.charCodeAt(end + 1) === 0x5d) break;
    }
    if (end >= state.posMax) return false;
    const inner = state.src.slice(start + 2, end);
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
// `MAX_RUN` code units without white space (one more when the last would
// split a surrogate pair), followed by one more that is not white space.
const LONG_RUN = new RegExp(
  `\\S{${MAX_RUN - 1}}(?:[^\\s\\ud800-\\udbff]|[\\ud800-\\udbff][\\udc00-\\udfff])(?=\\S)`,
  'g',
);

// The text with a zero-width space after every `MAX_RUN` characters of a
// longer run, never between the halves of a surrogate pair. One pass.
export function breakLongRuns(text: string): string {
  return text.replace(LONG_RUN, `$&${ZERO_WIDTH_SPACE}`);
}

// The size of the blocks a long piece of text is shown in.
export const RUN_BLOCK = 32 * 1024;

// A text piece longer than `RUN_BLOCK` becomes blocks of at most that size
// ("md-run"), never cut between the halves of a surrogate pair.
export function longTextBlocks(md: MarkdownIt): void {
  md.core.ruler.push('long_text_blocks', (state) => {
    for (const inline of state.tokens) {
      if (inline.type !== 'inline' || !inline.children?.some(isLongText)) continue;
      inline.children = inline.children.flatMap((token) => {
        if (!isLongText(token)) return [token];
        const pieces: Token[] = [];
        for (let from = 0; from < token.content.length;) {
          let to = Math.min(from + RUN_BLOCK, token.content.length);
          const unit = token.content.charCodeAt(to);
          if (to < token.content.length && unit >= 0xdc00 && unit <= 0xdfff) to += 1;
          const text = new state.Token('text', '', 0);
          text.content = token.content.slice(from, to);
          pieces.push(new state.Token('run_open', 'span', 1), text, new state.Token('run_close', 'span', -1));
          from = to;
        }
        return pieces;
      });
    }
  });
  md.renderer.rules.run_open = () => '<span class="md-run">';
  md.renderer.rules.run_close = () => '</span>';
}

const isLongText = (token: Token) => token.type === 'text' && token.content.length > RUN_BLOCK;

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: false });
  md.use(taskLists);
  md.use(wikiLinks);
  md.use(longTextBlocks);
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
