// The editor page: the knowledge files on the left, the version history of
// the open file when shown, and the block editor.

import { memo } from 'react';
import { ArrowLeft, Bot, FileText, Save, Undo2, X } from 'lucide-react';

import type { LocalTeam } from '../shared/api/files';
import { Button, EmptyState, Icon, cx } from '../shared/controls';
import { useI18n } from '../shared/core';
import { AssistantPanel } from './AssistantPanel';
import { BlockEditor } from './BlockEditor';
import { entryDay, entryKind, entryName } from './history';
import { type EditorPage, useEditorPage } from './useEditorPage';

export function EditorApp() {
  const { t } = useI18n();
  const page = useEditorPage();
  const { file } = page;
  return (
    <div className="editor-layout">
      <FileList teams={page.teams} openPath={file?.path ?? null} onOpen={page.openFile} onBack={page.back} />
      {page.history.shown ? <HistoryPanel page={page} /> : null}
      <main className="editor-pane">
        <SaveNoticeBar page={page} />
        {file ? (
          <BlockEditor
            key={file.path}
            path={file.path}
            nextSuggestionId={page.nextSuggestionId}
            text={file.text}
            loadSeq={file.loadSeq}
            previewText={page.history.previewText}
            historyShown={page.history.shown}
            onToggleHistory={page.toggleHistory}
            onSave={page.save}
            proposal={page.proposal}
            onResolved={page.resolveProposal}
            handle={page.editorHandle}
          />
        ) : (
          <EmptyState icon={FileText} title={t('editor.pickFile')} />
        )}
      </main>
      <AssistantPanel
        key={file?.path ?? ''}
        editor={page.editorHandle}
        pending={page.proposal !== null}
        applyProposal={(edits) => void page.applyProposal(edits)}
        file={file ? { path: file.path, configIsFile: file.configIsFile, collectionId: file.collectionId } : null}
      />
    </div>
  );
}

// Drawn again only when the list or the open file changes, not on every
// save (a collection may hold thousands of cards).
const FileList = memo(function FileList({
  teams,
  openPath,
  onOpen,
  onBack,
}: {
  teams: LocalTeam[] | null;
  openPath: string | null;
  onOpen: (path: string, name: string) => void;
  onBack: () => void;
}) {
  const { t } = useI18n();
  return (
    <nav className="editor-files" aria-label={t('editor.files')}>
      <Button variant="quiet" size="sm" icon={ArrowLeft} className="editor-back" onClick={onBack}>
        {t('editor.back')}
      </Button>
      <h2 className="editor-files-heading">{t('editor.files')}</h2>
      {teams === null ? (
        <p className="muted">{t('common.loading')}</p>
      ) : teams.length === 0 ? (
        <p className="muted editor-no-files">{t('editor.noFiles')}</p>
      ) : (
        teams.map((team) => (
          <div key={team.team}>
            <p className="team-label">{team.team}</p>
            {team.collections.map((collection) => {
              const cards = collection.files.filter((f) => f.type === 'card');
              const sources = collection.files.filter((f) => f.type === 'source');
              const item = (f: (typeof cards)[number]) => (
                <Button
                  variant="plain"
                  key={f.path}
                  className={cx('file-item', f.type === 'source' && 'source', f.path === openPath && 'active')}
                  aria-current={f.path === openPath ? 'true' : undefined}
                  onClick={() => onOpen(f.path, f.name)}
                >
                  {f.name}
                </Button>
              );
              return (
                <div key={collection.path}>
                  <p className="collection-label">{collection.name}</p>
                  {cards.map(item)}
                  {sources.length > 0 ? <p className="sources-label">{t('editor.sources')}</p> : null}
                  {sources.map(item)}
                </div>
              );
            })}
          </div>
        ))
      )}
    </nav>
  );
});

// What the page says when the open file is not saved: it changed on disk
// since the page read it (with the two ways on), or the last save failed.
function SaveNoticeBar({ page }: { page: EditorPage }) {
  const { t } = useI18n();
  const { notice } = page;
  if (notice.kind === 'none') return null;
  return (
    <div className={cx('editor-save-notice', notice.kind)} role="alert">
      <p>
        {notice.kind === 'changed' ? t('editor.changedOnDisk') : t('editor.saveFailed', { message: notice.message })}
      </p>
      {notice.kind === 'changed' ? (
        <div className="editor-save-notice-actions">
          <Button variant="primary" size="sm" className="editor-overwrite" onClick={() => void page.overwrite()}>
            {t('editor.overwrite')}
          </Button>
          <Button size="sm" className="editor-load-disk" onClick={page.loadFromDisk}>
            {t('editor.loadFromDisk')}
          </Button>
        </div>
      ) : null}
    </div>
  );
}

const ENTRY_ICONS = { ai: Bot, revert: Undo2, save: Save } as const;

function HistoryPanel({ page }: { page: EditorPage }) {
  const { t, locale } = useI18n();
  const { entries, selected, restoring } = page.history;
  const now = Date.now();
  const when = (timestamp: number) => {
    const day = entryDay(timestamp, now, locale);
    return day.day === 'other' ? day.date : t(`editor.${day.day}`, { time: day.time });
  };
  return (
    <aside className="version-history" aria-label={t('editor.history')}>
      <div className="version-history-head">
        <h2>{t('editor.history')}</h2>
        <Button variant="quiet" size="sm" icon={X} label={t('common.close')} onClick={page.closeHistory} />
      </div>
      {entries === undefined ? (
        <p className="muted">{t('common.loading')}</p>
      ) : (
        <ul className="version-list">
          <li>
            <Button
              variant="plain"
              className={cx('version-row', selected !== null && 'dimmed')}
              onClick={page.deselect}
            >
              <span className="version-label">{t('editor.currentDraft')}</span>
              <span className="version-date">{when(now)}</span>
            </Button>
          </li>
          {entries.length === 0 ? (
            <li className="muted">{t('editor.noVersions')}</li>
          ) : (
            entries.map((entry) => (
              <li key={entry.id}>
                <Button
                  variant="plain"
                  className={cx('version-row', selected?.id === entry.id && 'selected')}
                  aria-pressed={selected?.id === entry.id}
                  data-version={entry.id}
                  onClick={() => void page.select(entry)}
                >
                  <span className="version-label">
                    <Icon icon={ENTRY_ICONS[entryKind(entry.source)]} size="sm" /> {entryName(entry, t)}
                  </span>
                  <span className="version-date">{when(entry.timestamp)}</span>
                </Button>
              </li>
            ))
          )}
        </ul>
      )}
      {selected ? (
        <div className="version-actions">
          <Button variant="primary" size="sm" busy={restoring} onClick={() => void page.restore()}>
            {t('editor.restore')}
          </Button>
          <Button size="sm" onClick={page.deselect}>
            {t('common.cancel')}
          </Button>
        </div>
      ) : null}
    </aside>
  );
}
