// The files of a project by status, filtered by the search text.

import { FileText, GitCompareArrows, Trash2 } from 'lucide-react';
import { useState } from 'react';

import { type FolderFile, type ProjectView as Detail, deleteLocalFile } from '../../shared/api';
import { Button, EmptyState } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { shownError } from '../../shared/ipc';
import { fileStatusLabel } from '../../shared/labels';
import { naturalSort } from '../../shared/natural_order';
import { relativeTime } from '../../shared/texts';
import { FileBadge } from '../shell/FileBadge';
import { ConflictCompare } from './ConflictCompare';
import { FILE_GROUP_ORDER } from './project';
import { useRowsInSteps } from './rows';
import { reportError } from '../../shared/notices';

export function FilesSection({
  detail,
  folder,
  query,
  onOpenFile,
  onOpenReview,
  onReload,
}: {
  detail: Detail;
  folder: string;
  query: string;
  onOpenFile: (path: string) => void;
  onOpenReview?: (path: string) => void;
  onReload: () => void;
}) {
  const { t } = useI18n();
  const needle = query.trim().toLowerCase();
  const files = naturalSort(
    detail.files.filter(
      (file) => needle === '' || file.name.toLowerCase().includes(needle) || file.path.toLowerCase().includes(needle),
    ),
    (file) => file.path,
  );
  const order = [...FILE_GROUP_ORDER];
  for (const file of files) if (file.status && !order.includes(file.status)) order.push(file.status);
  const groups = [
    ...order.map((status) => ({ status: status as string | null, files: files.filter((f) => f.status === status) })),
    { status: null, files: files.filter((f) => !f.status) },
  ].filter((group) => group.files.length > 0);
  const [comparing, setComparing] = useState<string | null>(null);
  const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
  const remove = async (file: FolderFile) => {
    const question = file.conflictOf
      ? t('projectView.deleteConflictConfirm', { name: file.name, original: baseName(file.conflictOf) })
      : t('file.deleteConfirm', { name: file.name });
    if (!(await confirmDialog(question, { kind: 'warning', okLabel: t('common.delete') }).catch(() => false))) return;
    try {
      await deleteLocalFile(file.path);
      onReload();
    } catch (error) {
      reportError(t('file.deleteFailed', { message: shownError(error) }));
    }
  };
  const rel = (path: string) => (path.startsWith(`${folder}/`) ? path.slice(folder.length + 1) : path);
  // Rows render in steps across the groups, in their order on the page.
  let budget = useRowsInSteps(files.length);
  const rowsOf = (group: { files: FolderFile[] }) => {
    const rows = group.files.slice(0, Math.max(budget, 0));
    budget -= rows.length;
    return rows;
  };
  return (
    <div className="pv-files">
      <h3>{t('projectView.files')}</h3>
      {groups.length === 0 ? (
        <EmptyState icon={FileText} title={needle ? t('projectView.noFilesFilter') : t('projectView.noFiles')} />
      ) : null}
      {groups.map((group) => (
        <section key={group.status ?? ''} className="card">
          <div className="group-head">
            {group.status === 'conflict'
              ? t('projectView.conflictGroup')
              : group.status
                ? fileStatusLabel(group.status)
                : t('projectView.noStatus')}{' '}
            <span className="muted">{group.files.length}</span>
          </div>
          {rowsOf(group).map((file) => (
            <div key={file.path}>
              <div
                className="file-row"
                onClick={() =>
                  file.status === 'review' && onOpenReview ? onOpenReview(file.path) : onOpenFile(file.path)
                }
              >
                <span className="file-name">
                  {file.name}{' '}
                  <span className="muted small">
                    {file.conflictOf ? t('projectView.conflictBeside', { name: rel(file.conflictOf) }) : rel(file.path)}
                  </span>
                </span>
                <span className="file-right muted small">
                  {file.status === 'review' && onOpenReview ? (
                    <span className="link" title={t('projectView.reviewHint')}>
                      {t('projectView.review')}
                    </span>
                  ) : null}
                  {file.author ? `${file.author} · ` : ''}
                  {relativeTime(file.mtime)}
                </span>
                {file.conflictOf ? null : <FileBadge status={file.status} />}
                {file.conflictOf ? (
                  <Button
                    variant="quiet"
                    size="sm"
                    icon={GitCompareArrows}
                    onClick={(event) => {
                      event.stopPropagation();
                      setComparing(comparing === file.path ? null : file.path);
                    }}
                  >
                    {comparing === file.path ? t('projectView.compareHide') : t('projectView.compare')}
                  </Button>
                ) : null}
                <Button
                  variant="quiet"
                  size="sm"
                  icon={Trash2}
                  label={file.conflictOf ? t('projectView.deleteConflict') : t('projectView.deleteFile')}
                  className="pv-delete"
                  onClick={(event) => {
                    event.stopPropagation();
                    void remove(file);
                  }}
                />
              </div>
              {file.conflictOf && comparing === file.path ? (
                <ConflictCompare copyPath={file.path} localPath={file.conflictOf} />
              ) : null}
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}
