// Markdown written elsewhere (the portal's answers, knowledge pages, team
// notes) for the pages: the renderer of ./markdown.ts, raw HTML off, and
// only http, https and mailto links made links. A click on such a link is
// handed to the system's opener through `open_url`, never followed by the
// view.

import MarkdownIt from 'markdown-it';
import type { MouseEvent } from 'react';

import { openUrl } from './api/files';
import { breakLongRuns, longTextBlocks } from './markdown';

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

// The click handler of an element holding rendered remote Markdown: a link
// opens in the system's handler when its scheme is allowed, and nothing
// else ever navigates.
export function openRemoteLink(event: MouseEvent<HTMLElement>): void {
  const link = (event.target as HTMLElement).closest('a');
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (isAllowedRemoteLink(href)) void openUrl(href).catch(() => {});
}
