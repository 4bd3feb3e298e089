// A read-only look at a team project that has no local copy: its people,
// PM and files as the portal holds them, page by page, and a preview of one
// file that is never written to disk.

import { ArrowLeft, Eye } from 'lucide-react';
import { useEffect, useState } from 'react';

import { type FilePreview, projectViewFile, projectViewListing } from '../../shared/api';
import { Button, Dialog, LoadFailed, Pill } from '../../shared/controls';
import { RemoteMarkdown } from '../../shared/RemoteMarkdown';
import { formatList, useI18n } from '../../shared/core';
import { teamsPhrase } from './ReportsView';
import { fileSize, portalErrorCode, zoneStamp } from './portal';
import { naturalCompare, naturalSort } from '../../shared/natural_order';

interface GlimpseFile {
  relPath: string;
  sizeBytes?: number | null;
  updatedAt?: string | null;
  lastAuthor?: { name?: string } | null;
}
interface Glimpse {
  project?: { name?: string; status?: string };
  access?: string;
  viewerVia?: { groupName?: string }[];
  people?: { userId: number; initials?: string; name?: string }[];
  lead?: { pm?: { name?: string } | null } | null;
  files?: GlimpseFile[];
  nextCursor?: string | null;
}

export const isReadOnlyViewer = (g: Glimpse) => g.access !== 'owner' && g.access !== 'participant';

// Files grouped by their first path segment, the root group first.
export function groupFiles(files: readonly GlimpseFile[]): { key: string; files: GlimpseFile[] }[] {
  const groups = new Map<string, GlimpseFile[]>();
  for (const file of files) {
    const slash = file.relPath.indexOf('/');
    const key = slash < 0 ? '' : `${file.relPath.slice(0, slash)}/`;
    groups.set(key, [...(groups.get(key) ?? []), file]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a === '' ? -1 : b === '' ? 1 : naturalCompare(a, b)))
    .map(([key, list]) => ({ key, files: naturalSort(list, (file) => file.relPath) }));
}

export function GlimpseView({ cloudId, name, onBack }: { cloudId: number; name: string; onBack: () => void }) {
  const { t } = useI18n();
  const [glimpse, setGlimpse] = useState<Glimpse | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [more, setMore] = useState<'idle' | 'busy' | 'failed'>('idle');
  const [preview, setPreview] = useState<GlimpseFile | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setGlimpse(null);
    setFailure(null);
    projectViewListing(cloudId, null).then(
      (answer) => {
        if (live) setGlimpse(answer as Glimpse);
      },
      (error) => {
        if (live) setFailure(portalErrorCode(error));
      },
    );
    return () => {
      live = false;
    };
  }, [cloudId, attempt]);

  if (failure !== null) {
    return (
      <div className="glimpse">
        <h1>{name}</h1>
        {failure === 'project_not_found' ? (
          <p className="muted">{t('glimpse.gone')}</p>
        ) : (
          <LoadFailed title={t('glimpse.openFailed')} error={failure} onRetry={() => setAttempt((n) => n + 1)} />
        )}
        <Button icon={ArrowLeft} onClick={onBack}>
          {t('glimpse.back')}
        </Button>
      </div>
    );
  }
  if (!glimpse) return <div className="muted">{t('glimpse.loading')}</div>;

  const next = async () => {
    if (!glimpse.nextCursor || more === 'busy') return;
    setMore('busy');
    try {
      const page = (await projectViewListing(cloudId, glimpse.nextCursor)) as Glimpse;
      setGlimpse((old) => ({ ...page, files: [...(old?.files ?? []), ...(page.files ?? [])] }));
      setMore('idle');
    } catch (error) {
      console.warn('[glimpse] next page:', portalErrorCode(error));
      setMore('failed');
    }
  };

  const viewer = isReadOnlyViewer(glimpse);
  const status = glimpse.project?.status;
  const people = glimpse.people ?? [];
  const pm = glimpse.lead?.pm?.name;
  const groups = groupFiles(glimpse.files ?? []);
  return (
    <div className="glimpse">
      {viewer ? (
        <div className="gl-banner">
          <Pill icon={Eye}>{t('glimpse.badge')}</Pill>{' '}
          {t('manager.banner', {
            teams: teamsPhrase(
              [...new Set((glimpse.viewerVia ?? []).map((v) => v.groupName ?? '').filter(Boolean))],
              t,
            ),
          })}
        </div>
      ) : null}
      <div className="gl-head">
        <div>
          <h1>{glimpse.project?.name ?? name}</h1>
          <div className="gl-people muted small">
            {people.map((p) => (
              <span key={p.userId} className="gl-avatar" title={p.name}>
                {p.initials}
              </span>
            ))}{' '}
            {formatList(people.map((p) => p.name ?? '').filter(Boolean))}
            {pm ? ` · ${t('glimpse.pm', { name: pm })}` : ''}
          </div>
        </div>
        {status === 'moved' ? (
          <Pill tone="warn">{t('glimpse.moved')}</Pill>
        ) : status && status !== 'active' ? (
          <Pill>{t('glimpse.done')}</Pill>
        ) : null}
      </div>
      <section className="card">
        <h3>{t('glimpse.files')}</h3>
        {groups.length === 0 ? <p className="muted">{t('glimpse.noFiles')}</p> : null}
        {groups.map((group) => (
          <div key={group.key} className="gl-group">
            {group.key ? <h4 className="muted small">{group.key}</h4> : null}
            {group.files.map((file) => (
              <div
                key={file.relPath}
                className="file-row gl-file"
                role="button"
                tabIndex={0}
                onClick={() => setPreview(file)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || event.key === ' ') {
                    event.preventDefault();
                    setPreview(file);
                  }
                }}
              >
                <span className="file-name">
                  {file.relPath.slice(group.key.length)}
                  {file.lastAuthor?.name ? <span className="muted"> · {file.lastAuthor.name}</span> : null}
                </span>
                <span className="muted small">
                  {[typeof file.sizeBytes === 'number' ? fileSize(file.sizeBytes) : '', zoneStamp(file.updatedAt)]
                    .filter(Boolean)
                    .join(' · ')}
                </span>
              </div>
            ))}
          </div>
        ))}
        {glimpse.nextCursor ? (
          <Button size="sm" busy={more === 'busy'} onClick={() => void next()}>
            {more === 'busy' ? t('glimpse.fetching') : t('glimpse.more')}
          </Button>
        ) : null}
        {more === 'failed' ? <p className="lead-err">{t('glimpse.moreFailed')}</p> : null}
      </section>
      <p className="muted small">{viewer ? t('glimpse.viewerFoot') : t('glimpse.memberFoot')}</p>
      {preview ? <FilePreviewDialog cloudId={cloudId} file={preview} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

function FilePreviewDialog({ cloudId, file, onClose }: { cloudId: number; file: GlimpseFile; onClose: () => void }) {
  const { t } = useI18n();
  const [answer, setAnswer] = useState<FilePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    projectViewFile(cloudId, file.relPath).then(
      (preview) => {
        if (live) setAnswer(preview);
      },
      (failure) => {
        if (!live) return;
        const code = portalErrorCode(failure);
        if (code === 'file_not_found') setError(t('glimpse.fileGone'));
        else if (code === 'hash_mismatch') setError(t('glimpse.fileChanged'));
        else {
          console.warn('[glimpse] file:', code);
          setError(t('glimpse.fileFailed'));
        }
      },
    );
    return () => {
      live = false;
    };
  }, [cloudId, file.relPath, t]);
  const size = typeof answer?.sizeBytes === 'number' ? fileSize(answer.sizeBytes) : null;
  return (
    <Dialog
      title={file.relPath}
      onClose={onClose}
      className="gl-dialog"
      actions={
        <Button variant="primary" onClick={onClose}>
          {t('common.close')}
        </Button>
      }
    >
      {error ? (
        <p className="lead-err">{error}</p>
      ) : !answer ? (
        <p className="muted">{t('glimpse.fetching')}</p>
      ) : answer.kind === 'text' && typeof answer.text === 'string' ? (
        // A team file is written elsewhere: Markdown through the renderer
        // of remote text (raw HTML off), any other text as it is.
        /\.(md|markdown)$/i.test(file.relPath) ? (
          <RemoteMarkdown className="md-body gl-md" text={answer.text} />
        ) : (
          <pre className="gl-pre">{answer.text}</pre>
        )
      ) : answer.kind === 'too_large' ? (
        <p>{size ? t('glimpse.tooLarge', { size }) : t('glimpse.sizeUnknown')}</p>
      ) : (
        <p>{t('glimpse.notText', { size: size ? t('glimpse.notTextSize', { size }) : '' })}</p>
      )}
      <p className="muted small">{t('glimpse.readOnly')}</p>
    </Dialog>
  );
}
