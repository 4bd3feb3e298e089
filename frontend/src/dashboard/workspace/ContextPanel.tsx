// The context panel beside the Workspace tab's views: for a project its
// sources and backlinks, for a folder its structure and orphans, otherwise
// the related knowledge of the current file, recent files, suggestions, the
// file's wiki links and the pins; at the bottom the way to ask an agent.

import { Bot, PanelRightClose, Pin, PinOff } from 'lucide-react';
import { useEffect, useState } from 'react';

import {
  type DirEntry,
  type FileNeighbor,
  type FileNeighbors,
  type FolderDetail,
  type WorkspaceAnalysis,
  fileNeighbors,
  folderDetail,
  listDir,
  openUrl,
  projectBacklinks,
  readLocalFile,
} from '../../shared/api';
import { Button, LoadFailed } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { useLoad } from '../../shared/loading';
import { documentTypeLabel, fileStatusLabel } from '../../shared/labels';
import { naturalSort } from '../../shared/natural_order';
import {
  extensionChip,
  panelSubject,
  relatedTypeKey,
  structureRows,
  suggestions,
  wikiTargets,
  type PanelSubject,
} from './context_panel';
import { resolveLink } from '../shell/links';
import { useProjectFiles } from '../shell/project_files';
import type { View } from '../shell/views';
import { fileName } from '../../shared/paths';

export interface ContextPanelProps {
  view: View;
  report: WorkspaceAnalysis;
  // Why the workspace's analysis could not be read (null: it was).
  reportError?: unknown;
  onRetryReport?: () => void;
  recent: string[];
  pins: string[];
  dead: string[];
  pinMsg: string | null;
  root: string;
  // The project of the current view; related rows are paths inside it.
  projectPath: string | null;
  onOpenFile: (path: string) => void;
  onTogglePin: (path: string) => void;
  onAsk: (cwd: string) => void;
  onCollapse: () => void;
}

// An invalid-status finding in the page's language: the back end words its
// message in Polish, so the catalogue names the finding and only the value
// the message quotes is kept.
const invalidText = (hint: { code: string; message: string }, t: (key: string) => string) => {
  const known = hint.code === 'invalid_file_status' || hint.code === 'invalid_project_status';
  if (!known) return hint.message.replace(/`/g, '');
  const quoted = /`([^`]+)`/.exec(hint.message)?.[1];
  return quoted ? `${t(`lint.${hint.code}`)}: ${quoted}` : t(`lint.${hint.code}`);
};

// A wiki link's target and label (the target when it has none).
const wikiParts = (inner: string): [string, string] => {
  const bar = inner.indexOf('|');
  const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
  return [target, (bar >= 0 ? inner.slice(bar + 1).trim() : '') || target];
};
const join = (root: string, rel: string) => `${root.replace(/\/+$/, '')}/${rel}`;
const parentOf = (path: string) => path.replace(/\/[^/]*$/, '') || path;

export function ContextPanel(props: ContextPanelProps) {
  const { t } = useI18n();
  const subject = panelSubject(props.view);
  const head =
    subject.kind === 'project' ? 'panel.related' : subject.kind === 'folder' ? 'panel.folder' : 'panel.context';
  const askCwd = subject.kind === 'other' ? (subject.file ? parentOf(subject.file) : props.root) : subject.path;
  return (
    <aside className="ctx">
      <div className="ctx-head">
        <b>{t(head)}</b>
        <Button
          variant="quiet"
          size="sm"
          className="ctx-collapse"
          icon={PanelRightClose}
          label={t('panel.hide')}
          onClick={props.onCollapse}
        />
      </div>
      {subject.kind === 'project' ? <ProjectPart path={subject.path} onOpenFile={props.onOpenFile} /> : null}
      {subject.kind === 'folder' ? <FolderPart path={subject.path} onOpenFile={props.onOpenFile} /> : null}
      {subject.kind === 'other' ? <OtherPart {...props} subject={subject} /> : null}
      <Button className="ctx-ask" icon={Bot} onClick={() => props.onAsk(askCwd)}>
        {t('panel.ask')}
      </Button>
    </aside>
  );
}

function ProjectPart({ path, onOpenFile }: { path: string; onOpenFile: (path: string) => void }) {
  const { t } = useI18n();
  const [sources, setSources] = useState<DirEntry[]>([]);
  const [backlinks, setBacklinks] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    setSources([]);
    setBacklinks([]);
    listDir(`${path.replace(/\/+$/, '')}/sources`).then(
      (entries) => {
        if (current)
          setSources(
            naturalSort(
              entries.filter((entry) => entry.kind === 'file'),
              (entry) => entry.name,
            ),
          );
      },
      () => undefined,
    );
    projectBacklinks(`${path.replace(/\/+$/, '')}/_project.md`).then(
      (paths) => {
        if (current) setBacklinks(paths);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [path]);
  return (
    <>
      {sources.length > 0 ? <div className="ctx-label">{t('panel.sources')}</div> : null}
      {sources.map((entry) => (
        <div key={entry.path} className="ctx-row" onClick={() => onOpenFile(entry.path)}>
          <span>
            <span className="chip">{extensionChip(entry.name)}</span> {entry.name}
          </span>
        </div>
      ))}
      {backlinks.length > 0 ? <div className="ctx-label">{t('panel.backlinks')}</div> : null}
      {backlinks.map((link) => (
        <div key={link} className="ctx-row" onClick={() => onOpenFile(link)}>
          {fileName(link)}
        </div>
      ))}
      {sources.length === 0 && backlinks.length === 0 ? <div className="muted">{t('panel.noLinks')}</div> : null}
    </>
  );
}

function FolderPart({ path, onOpenFile }: { path: string; onOpenFile: (path: string) => void }) {
  const { t } = useI18n();
  const load = useLoad<FolderDetail>(() => folderDetail(path), path);
  if (load.state === 'loading') return <div className="muted">{t('common.loading')}</div>;
  if (load.state === 'failed') {
    return <LoadFailed inline title={t('panel.folderFailed')} error={load.error} onRetry={load.retry} />;
  }
  const detail = load.value;
  const rows = structureRows(detail.statusCounts ?? {});
  const orphans = naturalSort(detail.orphans ?? [], (orphan) => orphan.name);
  return (
    <>
      <div className="ctx-label">{t('panel.structure')}</div>
      {rows.length === 0 ? <div className="muted">{t('panel.noStatus')}</div> : null}
      {rows.map((row) => (
        <div key={row.status} className="ctx-row">
          <span>{row.status === 'untracked' ? t('files.noStatus') : fileStatusLabel(row.status)}</span>
          <span>{row.count}</span>
        </div>
      ))}
      <div className="ctx-label">{t('panel.orphans')}</div>
      {orphans.length === 0 ? <div className="muted">{t('panel.noOrphans')}</div> : null}
      {orphans.map((orphan) => (
        <div key={orphan.path} className="ctx-row" onClick={() => onOpenFile(orphan.path)}>
          {orphan.name}
        </div>
      ))}
    </>
  );
}

function OtherPart(props: ContextPanelProps & { subject: Extract<PanelSubject, { kind: 'other' }> }) {
  const { t } = useI18n();
  const file = props.subject.file;
  const [links, setLinks] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    setLinks([]);
    if (file)
      readLocalFile(file).then(
        (text) => {
          if (current) setLinks(wikiTargets(text));
        },
        () => undefined,
      );
    return () => {
      current = false;
    };
  }, [file]);
  const projectFiles = useProjectFiles(props.projectPath);
  const hints = suggestions(props.report.files, props.report.lint);
  const pinned = file !== null && props.pins.some((pin) => join(props.root, pin) === file);
  return (
    <>
      {file ? (
        <RelatedKnowledge file={file} root={props.projectPath ?? props.root} onOpenFile={props.onOpenFile} />
      ) : null}
      {props.recent.length > 0 ? <div className="ctx-label">{t('panel.recent')}</div> : null}
      {props.recent.map((path) => (
        <div key={path} className="ctx-row" onClick={() => props.onOpenFile(path)}>
          <span>
            <span className="chip">{extensionChip(path)}</span> {fileName(path)}
          </span>
        </div>
      ))}
      {hints.length > 0 || props.reportError ? <div className="ctx-label">{t('panel.suggestions')}</div> : null}
      {props.reportError ? (
        <LoadFailed
          inline
          title={t('panel.suggestionsFailed')}
          error={props.reportError}
          onRetry={() => props.onRetryReport?.()}
        />
      ) : null}
      {hints.map((hint) => (
        <div key={`${hint.kind}:${hint.path}`} className="ctx-row" onClick={() => props.onOpenFile(hint.path)}>
          {hint.kind === 'review'
            ? t('panel.review', { name: hint.label })
            : hint.kind === 'refresh'
              ? t('panel.refresh', { name: hint.name })
              : `${hint.name}: ${invalidText(hint, t)}`}
        </div>
      ))}
      {links.length > 0 ? <div className="ctx-label">{t('panel.wikilinks')}</div> : null}
      {links.map((link) => {
        const [target, label] = wikiParts(link);
        const linked = resolveLink(projectFiles, target);
        return linked ? (
          <div
            key={link}
            className="ctx-row ctx-wikilink"
            role="link"
            tabIndex={0}
            title={linked.name}
            onClick={() => props.onOpenFile(linked.path)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') props.onOpenFile(linked.path);
            }}
          >
            {label}
          </div>
        ) : (
          <div key={link} className="ctx-row ctx-static muted">
            {label}
          </div>
        );
      })}
      <div className="ctx-label">{t('panel.pinned')}</div>
      {props.pins.map((pin) =>
        props.dead.includes(pin) ? (
          <div
            key={pin}
            className="ctx-row dead"
            title={t('panel.deadPin')}
            onClick={() => props.onTogglePin(join(props.root, pin))}
          >
            {t('panel.unavailable', { name: fileName(pin) })}
          </div>
        ) : (
          <div key={pin} className="ctx-row ctx-pin-row" onClick={() => props.onOpenFile(join(props.root, pin))}>
            {fileName(pin)}
          </div>
        ),
      )}
      {file ? (
        <Button
          variant="quiet"
          size="sm"
          className="ctx-pin-file"
          icon={pinned ? PinOff : Pin}
          onClick={() => props.onTogglePin(file)}
        >
          {t(pinned ? 'panel.unpinFile' : 'panel.pinFile')}
        </Button>
      ) : null}
      {props.pinMsg ? <div className="ctx-msg">{props.pinMsg}</div> : null}
    </>
  );
}

function RelatedKnowledge({
  file,
  root,
  onOpenFile,
}: {
  file: string;
  root: string;
  onOpenFile: (path: string) => void;
}) {
  const { t } = useI18n();
  const load = useLoad<FileNeighbors | null>(() => fileNeighbors(file), file);
  const neighbors = load.state === 'loading' ? undefined : load.value;
  const groups: [string, FileNeighbor[]][] = neighbors
    ? [
        ['related.belongsTo', neighbors.belongs_to ? [neighbors.belongs_to] : []],
        ['related.related', neighbors.related_to],
        ['related.backlinks', neighbors.backlinks],
      ]
    : [];
  const empty = load.state === 'loaded' && groups.every(([, rows]) => rows.length === 0);
  return (
    <div className="ctx-related">
      <div className="ctx-label">{t('related.title')}</div>
      {neighbors === undefined ? <div className="muted">{t('common.loading')}</div> : null}
      {load.state === 'failed' ? (
        <LoadFailed inline title={t('related.loadFailed')} error={load.error} onRetry={load.retry} />
      ) : null}
      {empty ? <div className="muted">{t('related.empty')}</div> : null}
      {groups
        .filter(([, rows]) => rows.length > 0)
        .map(([key, rows]) => (
          <div key={key} className="ctx-related-group">
            <div className="ctx-sub">{t(key)}</div>
            {rows.map((row, index) => {
              const typeKey = relatedTypeKey(row.type);
              const resolved = row.rel_path !== null;
              return (
                <div
                  key={`${row.raw_target}:${index}`}
                  className={resolved ? 'ctx-row' : 'ctx-row unresolved'}
                  title={resolved ? undefined : t('related.unresolved', { target: row.raw_target })}
                  onClick={resolved ? () => onOpenFile(join(root, row.rel_path ?? '')) : undefined}
                >
                  <span>
                    {/* The index's title is the type and the path ("deliverable
                        deliverables/a.md"): the type goes to the chip in the
                        page's language, the path beside it. */}
                    <span className="chip">{typeKey ? t(typeKey) : row.type ? documentTypeLabel(row.type) : '—'}</span>{' '}
                    {row.rel_path ?? row.raw_target}
                  </span>
                  {row.resource ? (
                    <a
                      href="#"
                      className="ctx-link"
                      onClick={(event) => {
                        event.preventDefault();
                        event.stopPropagation();
                        void openUrl(row.resource ?? '');
                      }}
                    >
                      ↗
                    </a>
                  ) : null}
                </div>
              );
            })}
          </div>
        ))}
    </div>
  );
}
