// A file's rendered Markdown body, and the selection of a quoted passage
// in it.

import { type MouseEvent, type RefObject, useLayoutEffect, useRef } from 'react';

import { type FolderFile, openUrl } from '../../shared/api';
import { folderOf, followLink } from '../../shared/links';
import { resolveLink } from '../shell/links';

// A rendered Markdown body whose relative links open files in the program,
// and whose wiki links open the project's file they name (`files`); a wiki
// link that names no file is drawn muted and does nothing.
export function MarkdownBody({
  html,
  filePath,
  files,
  onOpenFile,
  bodyRef,
  onMouseUp,
}: {
  html: string;
  filePath: string;
  files: FolderFile[];
  onOpenFile: (path: string) => void;
  bodyRef?: RefObject<HTMLDivElement | null>;
  onMouseUp?: () => void;
}) {
  const own = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    own.current?.querySelectorAll('a[data-wiki]').forEach((link) => {
      const file = resolveLink(files, link.getAttribute('data-wiki') ?? '');
      link.classList.toggle('unresolved', !file);
      if (file) link.setAttribute('title', file.name);
    });
  }, [html, files]);
  const onClick = (event: MouseEvent<HTMLDivElement>) =>
    followLink(event, folderOf(filePath), {
      openFile: onOpenFile,
      openExternal: (url) => void openUrl(url).catch(() => {}),
      openWiki: (target) => {
        const file = resolveLink(files, target);
        if (file) onOpenFile(file.path);
      },
    });
  return (
    <div
      className="md-body"
      ref={(node) => {
        own.current = node;
        if (bodyRef) bodyRef.current = node;
      }}
      onClick={onClick}
      onMouseUp={onMouseUp}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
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
    if (end >= offset && end <= offset + length) {
      range.setEnd(node, end - offset);
      break;
    }
    offset += length;
  }
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
  range.startContainer.parentElement?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  return true;
}
