// The badge of a file's status, in the labels of the page's language and
// the status's own colours.

import { Pill } from '../../shared/controls';
import { fileStatusLabel } from '../../shared/labels';

export function FileBadge({ status }: { status: string | null }) {
  if (!status) return null;
  return <Pill className={`st-${status}`}>{fileStatusLabel(status)}</Pill>;
}
