// An element showing remote Markdown (./remote_markdown.ts): its HTML at
// once for the texts of every day, and for a huge text (over `HUGE_TEXT`
// characters) the same HTML rendered away from the page and put in a few
// milliseconds at a time (./useSteppedMarkdown.ts), so megabytes never hold
// the page. A link is opened by `openRemoteLink`, never followed.

import { useMemo, useRef } from 'react';

import { openRemoteLink, renderRemoteMarkdown } from './remote_markdown';
import { useSteppedMarkdown } from './useSteppedMarkdown';

// About what the page renders in a few milliseconds.
export const HUGE_TEXT = 128 * 1024;

interface RemoteMarkdownProps {
  text: string;
  className: string;
  // Called when a huge text is shown whole (a text of every day shows with
  // the view's render).
  onShown?: () => void;
}

export function RemoteMarkdown(props: RemoteMarkdownProps) {
  return props.text.length > HUGE_TEXT ? <SteppedMarkdown {...props} /> : <ShortMarkdown {...props} />;
}

function ShortMarkdown({ text, className }: RemoteMarkdownProps) {
  const html = useMemo(() => renderRemoteMarkdown(text), [text]);
  return <div className={className} onClick={openRemoteLink} dangerouslySetInnerHTML={{ __html: html }} />;
}

function SteppedMarkdown({ text, className, onShown }: RemoteMarkdownProps) {
  const element = useRef<HTMLDivElement>(null);
  useSteppedMarkdown(element, text, onShown);
  return <div ref={element} className={className} onClick={openRemoteLink} />;
}
