// Markdown written elsewhere (the portal's answers, knowledge pages, team
// notes) for the pages: the renderer of ./remote_renderer.ts (that of
// ./markdown.ts, raw HTML off, and only http, https and mailto links made
// links), and the click handler of its links: a click on such a link is
// handed to the system's opener through `open_url`, never followed by the
// view. Views show it through ./RemoteMarkdown.tsx.

import type { MouseEvent } from 'react';

import { openUrl } from './api/files';
import { isAllowedRemoteLink } from './remote_renderer';

export { isAllowedRemoteLink, renderRemoteMarkdown } from './remote_renderer';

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
