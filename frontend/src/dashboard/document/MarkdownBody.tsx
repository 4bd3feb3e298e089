// A file's rendered Markdown body, and the selection of a quoted passage
// in it.

import type { MouseEvent, RefObject } from 'react';

import { openUrl } from '../../shared/api';
import { folderOf, followLink } from '../../shared/links';

// A rendered Markdown body whose relative links open files in the program.
export function MarkdownBody({ html, filePath, onOpenFile, bodyRef, onMouseUp }: {
  html: string; filePath: string; onOpenFile: (path: string) => void;
  bodyRef?: RefObject<HTMLDivElement | null>; onMouseUp?: () => void;
}) {
  const onClick = (event: MouseEvent<HTMLDivElement>) =>
    followLink(event, folderOf(filePath), { openFile: onOpenFile, openExternal: (url) => void openUrl(url).catch(() => {}) });
  return <div className="md-body" ref={bodyRef} onClick={onClick} onMouseUp={onMouseUp}
              dangerouslySetInnerHTML={{ __html: html }} />;
}

// Selects the first passage of the body's text that matches the quote and
// scrolls to it; false when the text holds no such passage.
export function selectQuote(root: HTMLElement, quote: string): boolean {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  let all = '';
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push(node as Text);
    all += node.textContent ?? '';
  }
  const at = all.indexOf(quote.trim());
  if (at < 0) return false;
  const range = document.createRange();
  let offset = 0;
  const end = at + quote.trim().length;
  for (const node of nodes) {
    const length = node.length;
    if (at >= offset && at <= offset + length) range.setStart(node, at - offset);
    if (end >= offset && end <= offset + length) { range.setEnd(node, end - offset); break; }
    offset += length;
  }
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
  range.startContainer.parentElement?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  return true;
}
