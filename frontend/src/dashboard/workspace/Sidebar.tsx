// The side bar of the Workspace tab: workspace entries, knowledge sources,
// the projects with their sections, team projects not yet in the workspace,
// the archive and the account line.

import { ChevronDown, ChevronRight, Plus } from 'lucide-react';
import { useEffect, useState } from 'react';

import type { WorkspaceFolder } from '../../shared/api';
import { Button, Icon, LoadFailed } from '../../shared/controls';
import { naturalSort } from '../../shared/natural_order';
import { StorageKeys, markFirstView, readStorage, translate, useI18n, writeStorage } from '../../shared/core';
import type { Identity, RemoteProject } from '../shell/backend';
import type { TeamCollectionView } from '../../shared/api/synced_collections';
import type { ProjectSection, View, ViewKind } from '../shell/views';
import { accountPlan } from '../knowledge/rules';
import { BackgroundLine } from '../today/BackgroundCard';

const DOT: Record<string, string> = {
  planning: 'var(--col-review, #4a6d8c)',
  active: 'var(--col-active, #5d8a4e)',
  // The skins name their muted text colour --text-3.
  'on-hold': 'var(--fg-3, var(--text-3))',
  done: 'var(--col-archived, #a8a399)',
};

export function statusLabel(status: string | null): string {
  if (!status) return '';
  const key = `status.project.${status}`;
  return translate.has(key) ? translate(key) : status;
}

// Team projects that are not in the workspace yet.
export function ghostProjects(remote: RemoteProject[], folders: WorkspaceFolder[]): RemoteProject[] {
  const local = new Set(folders.filter((f) => f.isProject && f.cloud_id !== null).map((f) => String(f.cloud_id)));
  return remote.filter((project) => project.status !== 'moved' && !local.has(String(project.id)));
}

interface SidebarProps {
  // The user receives the reports of at least one group.
  manager?: boolean;
  // The open requests waiting for the manager's decision.
  managerRequests?: number;
  view: View;
  folders: WorkspaceFolder[];
  // Why the workspace's folders could not be read (null: they were).
  foldersError?: unknown;
  onRetryFolders?: () => void;
  current: WorkspaceFolder | null;
  openTasks: number;
  inboxWork: number;
  remote: RemoteProject[];
  // Why the team's projects or the knowledge collections could not be read
  // (null: they were).
  remoteError?: unknown;
  onRetryRemote?: () => void;
  collections: TeamCollectionView[];
  collectionsError?: unknown;
  onRetryCollections?: () => void;
  identity: Identity | null;
  adopting: string | number | null;
  onNavigate: (view: View) => void;
  onAdopt: (project: RemoteProject) => void;
  onNew: () => void;
  onChangeWorkspace: () => void;
  onOpenKnowledge: (collectionPath: string, name: string) => void;
}

export function Sidebar(props: SidebarProps) {
  const { t } = useI18n();
  const { view } = props;
  // The first view with the user's data: the projects listed.
  const listed = props.folders.some((f) => f.isProject && f.status !== 'archived');
  useEffect(() => {
    if (listed) markFirstView();
  }, [listed]);

  const entry = (kind: ViewKind, label: string, extra?: React.ReactNode, title?: string) => (
    <div
      className={view.kind === kind ? 'nav-row on' : 'nav-row'}
      title={title}
      onClick={() => props.onNavigate({ kind } as View)}
    >
      <span className="nav-label">{label}</span>
      {extra}
    </div>
  );
  return (
    <nav className="side">
      <div className="side-head">
        <div className="logo-sq small">M</div>
        <div>
          <div className="brand">{t('nav.brand')}</div>
          <div className="brand-sub">{t('nav.brandSub')}</div>
        </div>
      </div>
      <div className="side-scroll">
        <div className="side-sec">{t('nav.workspace')}</div>
        {entry('today', t('nav.today'))}
        {entry('tasks', t('nav.tasks'), props.openTasks > 0 ? <span className="count">{props.openTasks}</span> : null)}
        {entry(
          'inbox',
          t('nav.inbox'),
          props.inboxWork > 0 ? <span className="dot-new" title={t('nav.inboxDot')} /> : null,
        )}
        {entry('history', t('nav.history'))}
        {entry('friction', t('nav.friction'))}
        {props.manager
          ? entry(
              'reports',
              t('managerView.reports'),
              undefined,
              (props.managerRequests ?? 0) > 0
                ? t('managerView.navTitle', { requests: t('manager.requests', { count: props.managerRequests }) })
                : undefined,
            )
          : null}
        <div className="side-sec">{t('nav.knowledge')}</div>
        <KnowledgeSources {...props} />
        {props.foldersError ? (
          <LoadFailed
            inline
            className="side-failed"
            title={t('nav.foldersFailed')}
            error={props.foldersError}
            onRetry={() => props.onRetryFolders?.()}
          />
        ) : null}
        <ProjectList {...props} />
        <div className="nav-row muted" onClick={props.onNew}>
          {t('nav.newProject')}
        </div>
        <div className="nav-row muted" onClick={props.onChangeWorkspace}>
          {t('nav.changeWorkspace')}
        </div>
      </div>
      <div className="side-foot">
        {entry('settings', t('nav.settings'))}
        <AccountLine identity={props.identity} />
      </div>
    </nav>
  );
}

// The knowledge sources: the enabled collections, or the way to them.
function KnowledgeSources(props: SidebarProps) {
  const { t } = useI18n();
  const plan = accountPlan(props.identity, props.collections);
  if (props.collectionsError && props.collections.length === 0)
    return (
      <LoadFailed
        inline
        className="side-failed"
        title={t('nav.sourcesFailed')}
        error={props.collectionsError}
        onRetry={() => props.onRetryCollections?.()}
      />
    );
  return (
    <>
      {plan !== 'org' ? (
        <div
          className="nav-row muted"
          title={t('nav.orgKnowledgeHint')}
          onClick={() => props.onNavigate({ kind: 'settings' })}
        >
          {t('nav.orgKnowledge')}
        </div>
      ) : props.collections.length === 0 ? (
        <div className="nav-row muted" onClick={() => props.onNavigate({ kind: 'settings' })}>
          {t('nav.enableSources')}
        </div>
      ) : (
        props.collections.map((collection) => (
          <div
            key={collection.path}
            className="nav-row"
            title={t('nav.openSource', { name: collection.name })}
            onClick={() => props.onOpenKnowledge(collection.path, collection.name)}
          >
            <span className="nav-label">{collection.name}</span>
            <span className="count">{collection.cards.length}</span>
          </div>
        ))
      )}
    </>
  );
}

// The projects with the sections of the open one, the team's projects not
// yet in the workspace, and the archive.
function ProjectList(props: SidebarProps) {
  const { t } = useI18n();
  const { view, folders, current } = props;
  const [archOpen, setArchOpen] = useState(() => readStorage(StorageKeys.archOpen) === '1');
  // Names in the views' natural order ("notatka-2" before "notatka-10"),
  // whatever order the back end and the portal list them in.
  const ordered = naturalSort(folders, (f) => f.name);
  const projects = ordered.filter((f) => f.isProject && f.status !== 'archived');
  const archived = ordered.filter((f) => f.isProject && f.status === 'archived');
  const ghosts = naturalSort(ghostProjects(props.remote, folders), (ghost) => ghost.name);
  // A file or folder inside the project marks no section.
  const section: ProjectSection | null = view.kind === 'project' ? (view.section ?? 'overview') : null;
  const openProject = (folder: WorkspaceFolder, sec: ProjectSection = 'overview') =>
    props.onNavigate({ kind: 'project', path: `${folder.path}/_project.md`, section: sec });
  return (
    <>
      <div className="side-sec">
        {t('nav.projects')}
        <Button
          variant="quiet"
          size="sm"
          className="side-add"
          icon={Plus}
          label={t('nav.newHint')}
          onClick={props.onNew}
        />
      </div>
      {projects.map((folder) => {
        const on = current?.path === folder.path;
        return (
          <div key={folder.path}>
            <div className={on ? 'nav-row project on' : 'nav-row project'} onClick={() => openProject(folder)}>
              <span className="nav-label">{folder.name}</span>
              {folder.status && DOT[folder.status] ? (
                <span
                  className="status-dot"
                  style={{ background: DOT[folder.status] }}
                  title={statusLabel(folder.status)}
                />
              ) : null}
              <span
                className="count"
                title={t('nav.projectFiles', { count: folder.fileCount })}
                aria-label={t('nav.projectFiles', { count: folder.fileCount })}
              >
                {folder.fileCount}
              </span>
            </div>
            {on
              ? (['overview', 'files', 'activity'] as const).map((sec) => (
                  <div
                    key={sec}
                    className={section === sec ? 'nav-row sub on' : 'nav-row sub'}
                    onClick={() => openProject(folder, sec)}
                  >
                    {t(`nav.section.${sec}`)}
                  </div>
                ))
              : null}
          </div>
        );
      })}
      {ghosts.map((ghost) => {
        const loading = props.adopting === ghost.id;
        return (
          <div
            key={String(ghost.id)}
            className="nav-row ghost"
            style={{ opacity: loading ? 0.45 : 0.72 }}
            title={t('nav.ghostHint', { count: ghost.fileCount ?? 0 })}
            onClick={() => props.onAdopt(ghost)}
          >
            <span className="nav-label">{ghost.name}</span>
            <span className="count">{loading ? '…' : (ghost.fileCount ?? 0)}</span>
          </div>
        );
      })}
      {props.remoteError ? (
        <LoadFailed
          inline
          className="side-failed"
          title={t('nav.teamProjectsFailed')}
          error={props.remoteError}
          onRetry={() => props.onRetryRemote?.()}
        />
      ) : null}
      {projects.length === 0 && ghosts.length === 0 && !props.remoteError ? (
        <div className="muted side-note" id="nav-no-projects">
          {t('nav.noProjects')}
          <div className="small side-hint">{t('nav.noProjectsHint')}</div>
        </div>
      ) : null}
      {archived.length > 0 ? (
        <>
          <div
            className="nav-row muted nav-archive"
            data-open={archOpen ? 'true' : 'false'}
            title={t('nav.archivedHint')}
            onClick={() => {
              writeStorage(StorageKeys.archOpen, archOpen ? '0' : '1');
              setArchOpen(!archOpen);
            }}
          >
            <span className="nav-label">
              <Icon icon={archOpen ? ChevronDown : ChevronRight} size="sm" /> {t('nav.archive')}
            </span>
            <span className="count">{archived.length}</span>
          </div>
          {archOpen
            ? archived.map((folder) => (
                <div key={folder.path} className="nav-row sub muted" onClick={() => openProject(folder)}>
                  {folder.name}
                </div>
              ))
            : null}
        </>
      ) : null}
    </>
  );
}

// Who is signed in and with which team, and who analyses in the background.
function AccountLine({ identity }: { identity: Identity | null }) {
  const { t } = useI18n();
  const team = identity?.teams?.find((entryTeam) => String(entryTeam.id) === String(identity?.team_id));
  return (
    <div className="acct-line">
      {identity ? (
        <>
          <div>
            <b>{identity.name || identity.email}</b> · {team ? team.name : t('account.freeAccount')}
          </div>
          <div>
            <span className="led" /> {team ? t('account.orgConnected') : t('account.accountConnected')}
          </div>
        </>
      ) : (
        <>
          <div>
            <b>{t('account.noAccount')}</b>
          </div>
          <div>
            <span className="led off" /> {t('account.localOnly')}
          </div>
        </>
      )}
      <BackgroundLine />
    </div>
  );
}
