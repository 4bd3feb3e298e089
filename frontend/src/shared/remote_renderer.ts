// The renderer of Markdown written elsewhere (the portal's answers,
// knowledge pages, team notes): the renderer of ./markdown.ts with raw HTML
// off, and only http, https and mailto links made links. Free of the page:
// the rendering worker (./markdown.worker.ts) runs it too.

import MarkdownIt from 'markdown-it';

import { breakLongRuns, longTextBlocks } from './markdown';
import { type MarkdownStep, markdownSteps } from './markdown_steps';

const ALLOWED_LINK = /^(?:https?:|mailto:)/i;

export function isAllowedRemoteLink(href: string): boolean {
  return ALLOWED_LINK.test(href.trim());
}

let renderer: MarkdownIt | null = null;

function remoteRenderer(): MarkdownIt {
  if (renderer) return renderer;
  const md = new MarkdownIt({ html: false, linkify: true, breaks: false });
  md.validateLink = (url: string) => isAllowedRemoteLink(url);
  md.enable(['table', 'strikethrough']);
  md.use(longTextBlocks);
  renderer = md;
  return md;
}

// The HTML of a remote Markdown text; long unbroken runs are broken, and
// long pieces of text shown in blocks, as ./markdown.ts does.
export function renderRemoteMarkdown(text: string): string {
  return remoteRenderer().render(breakLongRuns(text));
}

// The same HTML as steps to insert a few at a time (./markdown_steps.ts).
export function remoteMarkdownSteps(text: string): MarkdownStep[] {
  return markdownSteps(remoteRenderer(), breakLongRuns(text));
}
