// The activity of a project: its team's decision requests and the files
// changed last.

import { type ProjectView as Detail } from '../../shared/api';
import { useI18n } from '../../shared/core';
import { relativeTime } from '../../shared/texts';
import { DecisionFeed } from '../portal/Decisions';

export function ActivitySection({ detail, refreshToken, onOpenFile }: { detail: Detail; refreshToken: number;
                                                                        onOpenFile: (path: string) => void }) {
  const { t } = useI18n();
  const files = [...detail.files].sort((a, b) => b.mtime - a.mtime).slice(0, 40);
  const cloudId = detail.meta.cloud_id;
  return (
    <div className="pv-activity">
      {cloudId && detail.meta.sharing === 'active' ? <DecisionFeed cloudId={cloudId} refreshToken={refreshToken} /> : null}
      <h3>{t('projectView.changedFiles')}</h3>
      {files.length === 0 ? <p className="muted">{t('projectModals.noActivity')}</p> : null}
      <section className="card">
        {files.map((file) => (
          <div key={file.path} className="file-row" onClick={() => onOpenFile(file.path)}>
            <span className={`status-dot st-${file.status ?? 'none'}`} aria-hidden="true" />
            <span className="file-name">{file.name}{file.author ? <span className="muted"> · {file.author}</span> : null}</span>
            <span className="muted small">{relativeTime(file.mtime)}</span>
          </div>
        ))}
      </section>
    </div>
  );
}
