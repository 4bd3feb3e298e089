// The lines of a line difference (shared/diff.ts), each with its mark, or
// the note that the texts are too large to compare.

import { useI18n } from '../../shared/core';
import { DIFF_MARK, type Diff } from '../../shared/diff';

export function DiffLines({ diff }: { diff: Diff }) {
  const { t } = useI18n();
  if (diff.kind === 'too-big') return <p className="muted diff-too-big">{t('file.tooBig')}</p>;
  return (
    <pre className="diff-lines">
      {diff.lines.map((line, i) => (
        <div key={i} className={`dl-${line.kind}`}>
          {DIFF_MARK[line.kind]} {line.text}
        </div>
      ))}
    </pre>
  );
}
