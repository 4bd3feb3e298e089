// The HTML of a Markdown text as steps that a page can insert a few at a
// time, so a text of megabytes never holds the page for long. A step adds
// HTML to the element being filled ("html"), adds one element and fills it
// next ("enter": its opening and closing tags), or goes back to the
// element's parent ("leave"). The steps' HTML, put together in order
// (`stepsHtml`), is exactly the renderer's HTML of the same text: every
// piece is rendered by the renderer's own rules from the same tokens, and
// cut only between whole elements. Plain functions of text and tokens:
// they run in the page and in the rendering worker alike.

import type MarkdownIt from 'markdown-it';
import type { Token } from 'markdown-it';

export type MarkdownStep =
  { kind: 'html'; html: string } | { kind: 'enter'; open: string; close: string } | { kind: 'leave' };

// About the most HTML one step carries: a few dozen steps a megabyte, each
// put into the page in well under a millisecond.
export const STEP_HTML = 64 * 1024;

// The index after the group that starts at `from`: an opening token with
// everything up to its closing token, or one token.
function groupEnd(list: Token[], from: number): number {
  if (list[from].nesting !== 1) return from + 1;
  let depth = 0;
  for (let i = from; i < list.length; i += 1) {
    depth += list[i].nesting;
    if (depth === 0) return i + 1;
  }
  return list.length;
}

// The text a group's HTML holds at least (escaping only adds to it).
function textSize(list: Token[], from: number, to: number): number {
  let size = 0;
  for (let i = from; i < to; i += 1) {
    size += list[i].content.length;
    for (const child of list[i].children ?? []) size += child.content.length;
  }
  return size;
}

// The steps of `src` rendered by `md`, each carrying at most about
// `budget` characters of HTML unless one token alone renders to more.
export function markdownSteps(md: MarkdownIt, src: string, budget = STEP_HTML): MarkdownStep[] {
  const env = {};
  const tokens = md.parse(src, env);
  const renderer = md.renderer;
  const options = md.options;
  const steps: MarkdownStep[] = [];

  // Token `i` of `list` as the renderer renders it: its own rule or the
  // default, with its neighbours in view (some rules look at them).
  const renderOne = (list: Token[], i: number, inline: boolean): string => {
    const token = list[i];
    if (!inline && token.type === 'inline') return renderer.renderInline(token.children ?? [], options, env);
    const rule = renderer.rules[token.type];
    return rule ? rule(list, i, options, env, renderer) : renderer.renderToken(list, i, options);
  };
  const renderRange = (list: Token[], from: number, to: number, inline: boolean): string => {
    let html = '';
    for (let i = from; i < to; i += 1) html += renderOne(list, i, inline);
    return html;
  };

  // The groups of list[from, to) in order; small neighbours share a step.
  const walk = (list: Token[], from: number, to: number, inline: boolean): void => {
    let pending = '';
    const flush = () => {
      if (pending !== '') steps.push({ kind: 'html', html: pending });
      pending = '';
    };
    for (let i = from; i < to;) {
      const end = groupEnd(list, i);
      const large = textSize(list, i, end) > budget;
      if (large) flush();
      if (!large || !split(list, i, end, inline)) {
        const html = renderRange(list, i, end, inline);
        if (pending.length + html.length > budget) flush();
        pending += html;
      }
      i = end;
    }
    flush();
  };

  // A large group as steps of its parts; false when it cannot be cut (one
  // token, or an element whose tags do not both render).
  const split = (list: Token[], from: number, to: number, inline: boolean): boolean => {
    const token = list[from];
    if (!inline && token.type === 'inline') {
      walk(token.children ?? [], 0, token.children?.length ?? 0, true);
      return true;
    }
    if (token.nesting !== 1 || to - from < 2) return false;
    const open = renderOne(list, from, inline);
    const close = renderOne(list, to - 1, inline);
    // A tight list's paragraphs render no tags: their content goes where
    // they stand.
    if (open === '' && close === '') {
      walk(list, from + 1, to - 1, inline);
      return true;
    }
    if (open === '' || close === '') return false;
    steps.push({ kind: 'enter', open, close });
    walk(list, from + 1, to - 1, inline);
    steps.push({ kind: 'leave' });
    return true;
  };

  walk(tokens, 0, tokens.length, false);
  return steps;
}

// The HTML the steps make, in order.
export function stepsHtml(steps: readonly MarkdownStep[]): string {
  const closes: string[] = [];
  let html = '';
  for (const step of steps) {
    if (step.kind === 'html') html += step.html;
    else if (step.kind === 'enter') {
      html += step.open;
      closes.push(step.close);
    } else html += closes.pop() ?? '';
  }
  return html + closes.reverse().join('');
}

const sameStep = (a: MarkdownStep, b: MarkdownStep) =>
  a.kind === b.kind &&
  (a.kind === 'html'
    ? a.html === (b as typeof a).html
    : a.kind === 'enter'
      ? a.open === (b as typeof a).open && a.close === (b as typeof a).close
      : true);

// How many steps at the start of `next` are those of `shown`: what a page
// showing `shown` keeps when it shows `next` (a growing reply keeps all
// but its last part).
export function sharedSteps(shown: readonly MarkdownStep[], next: readonly MarkdownStep[]): number {
  const n = Math.min(shown.length, next.length);
  let i = 0;
  while (i < n && sameStep(shown[i], next[i])) i += 1;
  return i;
}
