// The view of one workspace file: its front matter, the rendered body or a
// sandboxed HTML preview, version history with differences and restore,
// the comments panel, the agent chat panel and the export buttons. The
// state and calls are useFileView's; the panels are in FilePanels.tsx.

import {
  Check,
  FileDown,
  FileQuestionMark,
  FileX,
  MessageSquare,
  Pencil,
  RefreshCw,
  Sparkles,
  SquareArrowOutUpRight,
  Trash2,
} from 'lucide-react';
import { useRef, useState } from 'react';

import { type Identity, openExternal, openUrl } from '../../shared/api';
import { Button, EmptyState, LoadFailed, Pill, Select } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { formatDate } from '../../shared/dates';
import { FILE_STATUSES, documentTypeLabel, fileStatusLabel } from '../../shared/labels';
import { relativeTime } from '../../shared/texts';
import { FileBadge } from '../shell/FileBadge';
import { useProjectFiles } from '../shell/project_files';
import { ChatPanel, CommentsPanel, HtmlPreview, VersionDiff } from './FilePanels';
import { MarkdownBody, selectQuote } from './MarkdownBody';
import { type Unreadable, isAuthor, offeredStatuses } from './rules';
import { useFileView } from './useFileView';
import { fileName } from '../../shared/paths';
import { reportError } from '../../shared/notices';

export interface FileViewProps {
  path: string;
  identity: Identity | null;
  refreshToken: number;
  onBack: () => void;
  onEdit: (path: string) => void;
  onReview?: (path: string) => void;
  onOpenFile: (path: string) => void;
  // The project the file belongs to (its folder), where its wiki links point.
  projectPath?: string | null;
}

type Panel = 'comments' | 'chat' | null;

export function FileView(props: FileViewProps) {
  const { t } = useI18n();
  const { path } = props;
  const file = useFileView(path, props.refreshToken, props.onBack);
  const projectFiles = useProjectFiles(props.projectPath ?? null, props.refreshToken);
  const [panel, setPanel] = useState<Panel>(null);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [selButton, setSelButton] = useState<{ x: number; y: number; text: string } | null>(null);
  const body = useRef<HTMLDivElement>(null);
  if (file.text === null) return <div className="muted">{t('common.loading')}</div>;

  const onMouseUp = () => {
    if (!file.markdown) return;
    const selection = window.getSelection();
    const chosen = selection?.toString().trim() ?? '';
    if (!selection || chosen === '' || selection.rangeCount === 0 || !body.current?.contains(selection.anchorNode)) {
      setSelButton(null);
      return;
    }
    const box = selection.getRangeAt(0).getBoundingClientRect();
    setSelButton({ x: box.left, y: box.bottom + 6, text: chosen });
  };
  const locate = (quote: string) => {
    if (body.current && !selectQuote(body.current, quote)) reportError(t('file.notFound'));
  };
  const current = file.entries.length > 0 ? file.version : null;
  return (
    <div className={panel ? 'fv with-panel' : 'fv'}>
      <div className="fv-main">
        <FileHead {...props} file={file} panel={panel} onPanel={setPanel} />
        <div className="fv-body">
          {current ? (
            <VersionDiff
              version={current}
              mode={file.mode}
              currentText={file.text}
              onMode={file.setMode}
              onClose={() => file.setVersion(null)}
            />
          ) : file.unreadable ? (
            <UnreadableBody unreadable={file.unreadable} onRetry={file.retry} />
          ) : file.html ? (
            <HtmlPreview path={path} />
          ) : (
            <MarkdownBody
              html={file.rendered}
              filePath={path}
              files={projectFiles}
              onOpenFile={props.onOpenFile}
              bodyRef={body}
              onMouseUp={onMouseUp}
            />
          )}
        </div>
        <FileHistory file={file} />
        {selButton ? (
          <Button
            variant="plain"
            className="sel-comment-btn"
            style={{ left: selButton.x, top: selButton.y }}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              setAnchor(selButton.text);
              setPanel('comments');
              window.getSelection()?.removeAllRanges();
              setSelButton(null);
            }}
          >
            {t('file.commentSelection')}
          </Button>
        ) : null}
      </div>
      {panel === 'comments' ? (
        <CommentsPanel
          path={path}
          anchor={anchor}
          onAnchor={setAnchor}
          onCount={file.setActiveComments}
          onLocate={locate}
        />
      ) : panel === 'chat' ? (
        <ChatPanel path={path} onAnswer={file.again} />
      ) : null}
    </div>
  );
}

type FileState = ReturnType<typeof useFileView>;

// The title, the front matter's line and the actions on the file.
function FileHead({
  path,
  identity,
  onEdit,
  onReview,
  file,
  panel,
  onPanel,
}: FileViewProps & {
  file: FileState;
  panel: Panel;
  onPanel: (panel: Panel) => void;
}) {
  const { t } = useI18n();
  const fields = file.front.fields;
  const status = fields.status ?? null;
  const author = isAuthor(fields.author, identity);
  const review = file.markdown && status === 'review' && !!onReview;
  // A file that is gone offers nothing; one that is no text or could not be
  // read offers only opening it elsewhere and deleting it.
  const gone = file.unreadable?.kind === 'gone';
  const readable = file.unreadable === null;
  const toggle = (which: Exclude<Panel, null>) => onPanel(panel === which ? null : which);
  return (
    <div className="fv-head">
      <h1>{file.title || fileName(path)}</h1>
      <div className="fv-line">
        {file.markdown && status ? (
          <Select
            className="status-select"
            title={t('file.statusTitle')}
            aria-label={t('file.statusTitle')}
            value={status}
            onChange={(event) => void file.changeStatus(event.target.value)}
          >
            {offeredStatuses(FILE_STATUSES, status, author).map((option) => (
              <option key={option} value={option}>
                {fileStatusLabel(option)}
              </option>
            ))}
          </Select>
        ) : (
          <FileBadge status={status} />
        )}
        {fields.type ? <Pill>{documentTypeLabel(fields.type)}</Pill> : null}
        {fields.author ? <span className="muted">{t('file.author', { author: fields.author })}</span> : null}
        {fields.modified ? (
          <span className="muted">{t('file.modified', { date: formatDate(fields.modified) })}</span>
        ) : null}
        {fields.resource ? (
          <Button variant="link" onClick={() => void openUrl(fields.resource).catch(() => {})}>
            {t('file.source')}
          </Button>
        ) : null}
      </div>
      <div className="fv-actions">
        {file.markdown && readable ? (
          <>
            {review ? (
              <Button variant="primary" onClick={() => onReview!(path)}>
                {t('file.review')}
              </Button>
            ) : null}
            <Button variant={review ? 'secondary' : 'primary'} icon={Pencil} onClick={() => onEdit(path)}>
              {t('file.edit')}
            </Button>
            <Button
              icon={MessageSquare}
              className={panel === 'comments' ? 'on' : undefined}
              aria-pressed={panel === 'comments'}
              onClick={() => toggle('comments')}
            >
              {file.activeComments > 0 ? t('file.commentsCount', { count: file.activeComments }) : t('file.comments')}
            </Button>
            <Button
              icon={Sparkles}
              className={panel === 'chat' ? 'on' : undefined}
              aria-pressed={panel === 'chat'}
              onClick={() => toggle('chat')}
            >
              {t('file.chat')}
            </Button>
            <Button
              variant="quiet"
              icon={FileDown}
              busy={file.exporting === 'pdf'}
              disabled={file.exporting !== null}
              title={t('export.hint')}
              onClick={() => void file.runExport('pdf')}
            >
              PDF
            </Button>
            <Button
              variant="quiet"
              icon={FileDown}
              busy={file.exporting === 'docx'}
              disabled={file.exporting !== null}
              title={t('export.hint')}
              onClick={() => void file.runExport('docx')}
            >
              DOCX
            </Button>
            {file.exported ? (
              <span className="muted" title={t('export.hint')}>
                <Check size={14} aria-hidden="true" /> {file.exported}
              </span>
            ) : null}
          </>
        ) : null}
        {/* The rarer actions stay small at the end: opening elsewhere and
            deleting are icons named by their tooltips. */}
        {gone ? null : (
          <span className="fv-actions-end">
            <Button
              variant="quiet"
              icon={SquareArrowOutUpRight}
              label={t('file.openIn')}
              onClick={() => void openExternal(path).catch(() => {})}
            />
            <Button
              variant="quiet"
              icon={Trash2}
              label={t('file.deleteTitle')}
              className="fv-delete"
              onClick={file.remove}
            />
          </span>
        )}
      </div>
    </div>
  );
}

// In place of the body of a file whose text could not be read: which of
// gone, no text or a failed read it is.
function UnreadableBody({ unreadable, onRetry }: { unreadable: Unreadable; onRetry: () => void }) {
  const { t } = useI18n();
  if (unreadable.kind === 'failed') {
    return <LoadFailed title={t('file.unreadable')} error={unreadable.error} onRetry={onRetry} />;
  }
  const gone = unreadable.kind === 'gone';
  return (
    <EmptyState
      icon={gone ? FileX : FileQuestionMark}
      className="fv-unreadable"
      title={gone ? t('file.gone') : t('file.notText')}
      action={
        gone ? (
          <Button size="sm" icon={RefreshCw} onClick={onRetry}>
            {t('file.checkAgain')}
          </Button>
        ) : null
      }
    >
      {gone ? t('file.goneNext') : t('file.notTextNext')}
    </EmptyState>
  );
}

// The file's versions, newest first: one opens its difference, the button
// of an older one restores it.
function FileHistory({ file }: { file: FileState }) {
  const { t } = useI18n();
  return (
    <section className="fv-history">
      <h3>{t('file.history')}</h3>
      {file.entries.length === 0 ? <p className="muted">{t('file.noHistory')}</p> : null}
      {file.entries.map((entry, index) => (
        <div
          key={entry.id}
          className={file.version?.id === entry.id ? 'hist-row on' : 'hist-row'}
          onClick={() => void file.openVersion(index)}
        >
          <span>
            {t(
              entry.source === 'created'
                ? 'file.created'
                : entry.source === 'restored'
                  ? 'file.restored'
                  : 'file.edited',
            )}
          </span>
          <span className="muted">
            {' '}
            {relativeTime(entry.ts)}
            {entry.author ? ` · ${entry.author}` : ''}
          </span>
          {/* The newest version is the file as it is: nothing to restore. */}
          {index > 0 ? (
            <Button
              size="sm"
              variant="quiet"
              onClick={(event) => {
                event.stopPropagation();
                void file.restore(entry);
              }}
            >
              {t('file.restore')}
            </Button>
          ) : null}
        </div>
      ))}
    </section>
  );
}
