// The line difference between two versions of a file: a longest common
// subsequence over whole lines, with a size limit past which no difference
// is computed.

export type DiffLine = { kind: 'add' | 'del' | 'ctx'; text: string };

export type Diff =
  | { kind: 'lines'; lines: DiffLine[] }
  // Either text has more lines than the limit.
  | { kind: 'too-big' };

export const DIFF_LINE_LIMIT = 2000;

function linesOf(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// Walking from the start, equal lines are context; otherwise the old line is
// deleted when the table value below is at least the one to the right
// (deletions win ties), else the new line is added.
export function lineDiff(oldText: string, newText: string, limit = DIFF_LINE_LIMIT): Diff {
  const a = linesOf(oldText);
  const b = linesOf(newText);
  if (a.length > limit || b.length > limit) return { kind: 'too-big' };
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // table[i * width + j]: the common subsequence length of a[i..] and b[j..].
  const table = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const lines: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      lines.push({ kind: 'ctx', text: a[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      lines.push({ kind: 'del', text: a[i++] });
    } else {
      lines.push({ kind: 'add', text: b[j++] });
    }
  }
  while (i < n) lines.push({ kind: 'del', text: a[i++] });
  while (j < m) lines.push({ kind: 'add', text: b[j++] });
  return { kind: 'lines', lines };
}

export const DIFF_MARK: Record<DiffLine['kind'], string> = { add: '+', del: '−', ctx: ' ' };
