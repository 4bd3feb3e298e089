// One line of inline Markdown (bold, code, wiki links) with its links
// resolved among a project's files.

import { Fragment } from 'react';

import type { FolderFile } from '../../shared/api';
import { inlinePieces, resolveLink } from './links';

export function InlineMarkdown({
  line,
  files,
  onOpenFile,
}: {
  line: string;
  files: FolderFile[];
  onOpenFile: (path: string) => void;
}) {
  return (
    <>
      {inlinePieces(line).map((piece, i) => {
        if (piece.kind === 'bold') return <b key={i}>{piece.text}</b>;
        if (piece.kind === 'code') return <code key={i}>{piece.text}</code>;
        if (piece.kind === 'text') return <Fragment key={i}>{piece.text}</Fragment>;
        const file = resolveLink(files, piece.target);
        return file ? (
          <a
            key={i}
            className="wikilink"
            href="#"
            data-path={file.path}
            draggable={false}
            onClick={(event) => {
              event.preventDefault();
              onOpenFile(file.path);
            }}
          >
            {piece.label}
          </a>
        ) : (
          <span key={i} className="muted">
            {piece.label}
          </span>
        );
      })}
    </>
  );
}
