// The line difference from a conflict copy (the portal's version) to the
// local file beside it.

import { useI18n } from '../../shared/core';
import { DiffLines } from '../shell/DiffLines';
import { useConflictCompare } from './useConflictCompare';

export function ConflictCompare({ copyPath, localPath }: { copyPath: string; localPath: string }) {
  const { t } = useI18n();
  const { diff, error } = useConflictCompare(copyPath, localPath);
  if (error) return <p className="error small">{t('projectView.compareFailed', { message: error })}</p>;
  if (!diff) return <p className="muted small">{t('common.loading')}</p>;
  return (
    <div className="diff" onClick={(event) => event.stopPropagation()}>
      <div className="diff-head">
        <b>{t('projectView.compareHead')}</b>
      </div>
      <DiffLines diff={diff} />
    </div>
  );
}
