// The badge of a file's status, in the labels of the page's language.

import { fileStatusLabel } from '../../shared/labels';

export function FileBadge({ status }: { status: string | null }) {
  if (!status) return null;
  return <span className={`badge st-${status}`}>{fileStatusLabel(status)}</span>;
}
