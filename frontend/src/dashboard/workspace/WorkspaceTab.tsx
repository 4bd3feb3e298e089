// The Workspace tab: the view of the moment inside the frame of side bar,
// top bar and context panel, with its own history (back button, Ctrl+"[",
// horizontal swipe), recent and pinned files and the create flow.

import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type WorkspaceAnalysis, type WorkspaceFolder, allTasks, analyzeWorkspace, createFolder,
         pathsExist, scaffoldProject, workspaceFolders } from '../../shared/api';
import { StorageKeys, readStorage, writeStorage, useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { errorText } from '../../shared/ipc';
import { OPEN_FILE_EVENT, openFileRequest } from '../../shared/links';
import { useEvents } from '../App';
import type { AgentAskItem } from '../shell/agent_ask';
import { firstFoldersOf, takeFirstFolders } from '../shell/first_view';
import { inboxCounts } from '../../shared/api/inbox';
import type { Identity, RemoteProject } from '../shell/backend';
import { type TeamCollectionView, listKnowledge } from '../../shared/api/synced_collections';
import { crewAdopt, crewListRemote, getIdentity } from '../../shared/api';
import { ContextPanel } from './ContextPanel';
import { deadPins, pushRecent, readPins, togglePin, writePins } from './files';
import { SwipeDetector, canScrollHorizontally } from './gestures';
import { Sidebar, knowledgePlan } from './Sidebar';
import { FolderView } from '../document/FolderView';
import { FrictionView } from '../lists/FrictionView';
import { HistoryView } from '../lists/HistoryView';
import { TasksView } from '../lists/TasksView';
import { ProjectView } from '../project/ProjectView';
import { InboxView } from '../inbox/InboxView';
import { ManagerToday, ReportsView, isManager, type ManagerOverview } from '../portal/ReportsView';
import { GlimpseView } from '../portal/GlimpseView';
import { setDecisionScope, useWindowEvent } from '../portal/Decisions';
import { MANAGER_OVERVIEW_EVENT, loadManagerOverview } from '../portal/manager_overview';
import { loadPmReports, scopeKey } from '../portal/pm_reports';
import { TodayView } from '../today/TodayView';
import { BackgroundAnalysisCard } from '../today/BackgroundCard';
import type { TodayItem } from '../today/today';
import { TODAY, type View, asView, breadcrumbs, currentProject, viewPath } from './views';

export interface WorkspaceTabProps {
  root: string;
  refreshToken: number;
  onChangeWorkspace: () => void;
  onOpenAgent: (cwd: string, label?: string) => void;
  onOpenKnowledge: (collectionPath: string, name: string) => void;
  inboxOpenToken: number;
  todayOpenToken: number;
  agentAsks: AgentAskItem[];
  onFocusTab: (id: string) => void;
}

interface HistoryState {
  mvlView?: unknown;
  depth?: number;
}

function entryState(): HistoryState {
  const state = history.state as HistoryState | null;
  return state && typeof state === 'object' ? state : {};
}

// The editor's unsaved-changes question: a view that holds unsaved work sets
// this, and back navigation asks it before leaving.
// The editor and its code-editor component load when first opened; so does
// the file view with the markdown renderer, which the first view never needs.
const EditView = lazy(() => import('../editor/EditView').then((module) => ({ default: module.EditView })));
const FileView = lazy(() => import('../document/FileView').then((module) => ({ default: module.FileView })));

export const leaveGuard: { current: (() => boolean) | null } = { current: null };

export function WorkspaceTab(props: WorkspaceTabProps) {
  const { t } = useI18n();
  const { root, refreshToken } = props;
  const [view, setView] = useState<View>(() => asView(entryState().mvlView) ?? TODAY);
  const [canBack, setCanBack] = useState(false);
  const [ctxOpen, setCtxOpen] = useState(() => readStorage(StorageKeys.ctxOpen) === '1');
  const [report, setReport] = useState<WorkspaceAnalysis>({ files: [], projects: [], lint: [] });
  const [folders, setFolders] = useState<WorkspaceFolder[]>(() => firstFoldersOf(root) ?? []);
  const [openTasks, setOpenTasks] = useState(0);
  const [remote, setRemote] = useState<RemoteProject[]>([]);
  const [collections, setCollections] = useState<TeamCollectionView[]>([]);
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [inboxWork, setInboxWork] = useState(0);
  const [recent, setRecent] = useState<string[]>([]);
  const [pins, setPins] = useState<string[]>(() => readPins(root));
  const [dead, setDead] = useState<string[]>([]);
  const [pinMsg, setPinMsg] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [adopting, setAdopting] = useState<string | number | null>(null);
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    if (entryState().mvlView === undefined) history.replaceState({ mvlView: view, depth: 0 }, '');
    const onPop = (event: PopStateEvent) => {
      const state = (event.state ?? {}) as HistoryState;
      setView(asView(state.mvlView) ?? TODAY);
      setCanBack((state.depth ?? 0) > 0);
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
    // The first entry is set once, at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const navigate = useCallback((next: View) => {
    history.pushState({ mvlView: next, depth: (entryState().depth ?? 0) + 1 }, '');
    setView(next);
    setCanBack(true);
  }, []);

  const back = useCallback(() => {
    if (leaveGuard.current && !leaveGuard.current()) return;
    history.back();
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key !== '[') return;
      // Inside a code editor the key is the editor's.
      if ((event.target as Element | null)?.closest?.('.cm-editor')) return;
      event.preventDefault();
      back();
    };
    const swipe = new SwipeDetector();
    const onWheel = (event: WheelEvent) => {
      const step = swipe.feed({ deltaX: event.deltaX, deltaY: event.deltaY, time: event.timeStamp,
                                consumed: canScrollHorizontally(event.target, event.deltaX) });
      if (step < 0) back();
      else if (step > 0) history.forward();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: true });
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
    };
  }, [back]);

  useEffect(() => { if (props.inboxOpenToken > 0) navigate({ kind: 'inbox' }); },
            [props.inboxOpenToken, navigate]);
  useEffect(() => { if (props.todayOpenToken > 0) navigate({ kind: 'today' }); },
            [props.todayOpenToken, navigate]);

  const readFolders = useCallback(() => workspaceFolders().then(setFolders, () => setFolders([])), []);
  const readCollections = useCallback(
    () => listKnowledge().then((list) => setCollections(Array.isArray(list) ? list : []),
                               () => setCollections([])), []);
  useEffect(() => {
    analyzeWorkspace().then(setReport, () => setReport({ files: [], projects: [], lint: [] }));
    // The first render had the folders read with the workspace.
    if (!takeFirstFolders(root)) void readFolders();
    allTasks().then(
      (boards) => setOpenTasks(boards.reduce((sum, board) => sum + board.tasks.columns.reduce(
        (n, column) => n + column.tasks.filter((task) => !task.done).length, 0), 0)),
      () => setOpenTasks(0));
    crewListRemote().then((list) => setRemote(Array.isArray(list) ? list : []), () => setRemote([]));
    void readCollections();
    getIdentity().then((id) => setIdentity(id ?? null), () => setIdentity(null));
  }, [root, refreshToken, readFolders, readCollections]);
  useEvents(['sync-complete'], () => void readCollections());

  const [managerData, setManagerData] = useState<ManagerOverview | null>(null);
  const readManager = useCallback(() => void loadManagerOverview().then(setManagerData), []);
  useEffect(readManager, [readManager, refreshToken]);
  useWindowEvent(MANAGER_OVERVIEW_EVENT, readManager);
  const manager = isManager(managerData);

  // The portal views' caches belong to one identity and team.
  useEffect(() => {
    void scopeKey().then((scope) => {
      setDecisionScope(scope?.key ?? null);
      void loadPmReports().catch(() => []);
    });
  }, [identity]);

  const readInbox = useCallback(
    () => inboxCounts().then((counts) => setInboxWork(counts?.work ?? 0), () => setInboxWork(0)), []);
  useEffect(() => void readInbox(), [refreshToken, readInbox]);
  useEvents(['inbox-counts-changed'], () => void readInbox());

  useEffect(() => {
    let live = true;
    void deadPins(root, pins, pathsExist).then((list) => { if (live) setDead(list); });
    return () => { live = false; };
  }, [root, pins, refreshToken]);

  const openFile = useCallback((path: string) => {
    setRecent((list) => pushRecent(list, path));
    writeStorage(StorageKeys.lastFile, path);
    navigate({ kind: 'file', path });
  }, [navigate]);
  // A file that another tab (the agent chat) asks to show.
  useEffect(() => {
    const onRequest = (event: Event) => {
      const path = openFileRequest(event);
      if (path !== null) openFile(path);
    };
    window.addEventListener(OPEN_FILE_EVENT, onRequest);
    return () => window.removeEventListener(OPEN_FILE_EVENT, onRequest);
  }, [openFile]);

  const onTogglePin = (absolute: string) => {
    const result = togglePin(root, pins, absolute);
    if (result.kind === 'refused') setPinMsg(t('nav.pinLimit', { max: 8 }));
    if (result.kind !== 'changed') return;
    setPinMsg(null);
    setPins(result.pins);
    writePins(root, result.pins);
  };

  const setCtx = (open: boolean) => {
    setCtxOpen(open);
    writeStorage(StorageKeys.ctxOpen, open ? '1' : '0');
  };

  const projects = useMemo(() => folders.filter((folder) => folder.isProject), [folders]);
  const project = currentProject(projects, view);

  const create = async (kind: 'project' | 'folder', name: string) => {
    const path = kind === 'project' ? await scaffoldProject(name) : await createFolder(name);
    await readFolders();
    analyzeWorkspace().then(setReport, () => {});
    setCreating(false);
    navigate(kind === 'project' ? { kind: 'project', path: `${path}/_project.md` } : { kind: 'folder', path });
  };

  const adopt = async (ghost: RemoteProject) => {
    if (adopting !== null) return;
    const yes = await confirmDialog(t('nav.adoptConfirm', { name: ghost.name, count: ghost.fileCount ?? 0 }))
      .catch(() => false);
    if (!yes) return;
    setAdopting(ghost.id);
    try {
      await crewAdopt(ghost.id, ghost.name);
      const list = await workspaceFolders();
      setFolders(list);
      setRemote((all) => all.filter((entry) => entry.id !== ghost.id));
      const local = list.find((folder) => folder.isProject && folder.cloud_id === ghost.id);
      if (local) navigate({ kind: 'project', path: `${local.path}/_project.md` });
    } catch (error) {
      window.alert(t('nav.adoptFailed', { message: errorText(error) }));
    } finally {
      setAdopting(null);
    }
  };

  if (view.kind === 'edit') {
    return (
      <Suspense fallback={<div className="muted">{t('common.loading')}</div>}>
        <EditView key={view.path} path={view.path} onClose={back} />
      </Suspense>
    );
  }
  if (view.kind === 'review') {
    return <NotBuilt view={view} onBack={back} />;
  }

  const renderView = () => {
    switch (view.kind) {
      case 'project':
        return (
          <ProjectView key={view.path} path={view.path} section={view.section ?? 'overview'} query={query}
                       highlightTask={view.highlightTask} refreshToken={refreshToken} onOpenFile={openFile}
                       onOpenInbox={() => navigate({ kind: 'inbox' })}
                       onRunAgent={(folder, label) => props.onOpenAgent(folder, label)}
                       onDeleted={() => navigate(TODAY)} />
        );
      case 'file':
        return (
          <Suspense fallback={<div className="muted">{t('common.loading')}</div>}>
            <FileView key={view.path} path={view.path} identity={identity} refreshToken={refreshToken}
                      onBack={back} onEdit={(path) => navigate({ kind: 'edit', path })}
                      onReview={(path) => navigate({ kind: 'review', path })} onOpenFile={openFile} />
          </Suspense>
        );
      case 'folder':
        return (
          <FolderView root={root} path={view.path} refreshToken={refreshToken}
                      onOpen={(path, kind) => (kind === 'file' ? openFile(path) : navigate({ kind: 'folder', path }))}
                      onNew={() => setCreating(true)} />
        );
      case 'tasks':
        return (
          <TasksView refreshToken={refreshToken} onOpenFile={openFile} onOpenInbox={() => navigate({ kind: 'inbox' })}
                     onOpenProject={(path, task) => navigate({ kind: 'project', path, highlightTask: task })} />
        );
      case 'history':
        return <HistoryView refreshToken={refreshToken} onOpenFile={openFile} />;
      case 'friction':
        return <FrictionView refreshToken={refreshToken} />;
      case 'inbox':
        return (
          <InboxView refreshToken={refreshToken} plan={knowledgePlan(identity, collections)} focus={view.focus}
                     onOpenFile={openFile}
                     onOpenHistory={() => navigate({ kind: 'history' })} />
        );
      case 'today':
        return (
          <TodayView root={root} refreshToken={refreshToken} inboxCount={inboxWork} identity={identity}
                     knowledge={collections} lint={report.lint} agentAsks={props.agentAsks as TodayItem[]}
                     folders={folders}
                     manager={manager && managerData ? (
                       <ManagerToday overview={managerData}
                                     onOpenReports={(focus) => navigate({ kind: 'reports', focus })} />
                     ) : undefined}
                     nav={{
                       openFile,
                       openReview: (path) => navigate({ kind: 'review', path }),
                       openProject: (path) => navigate({ kind: 'project', path }),
                       openTask: (path, task) => navigate({ kind: 'project', path, highlightTask: task }),
                       openInbox: () => navigate({ kind: 'inbox' }),
                       openFacts: () => navigate({ kind: 'inbox', focus: 'facts' }),
                       openAgent: (folder, label) => props.onOpenAgent(folder, label),
                       focusAgentTab: props.onFocusTab,
                       openKnowledge: props.onOpenKnowledge,
                       openSettings: () => navigate({ kind: 'settings' }),
                     }} />
        );
      case 'settings':
        return <div className="settings-view"><BackgroundAnalysisCard /><NotBuilt view={view} /></div>;
      case 'glimpse':
        return <GlimpseView key={String(view.cloudId)} cloudId={Number(view.cloudId)} name={view.name} onBack={back} />;
      case 'reports':
        return (
          <ReportsView refreshToken={refreshToken} focus={view.focus}
                       onOpenProject={(cloudId, name) => {
                         const local = folders.find((folder) => folder.isProject && folder.cloud_id === cloudId);
                         navigate(local ? { kind: 'project', path: `${local.path}/_project.md` }
                           : { kind: 'glimpse', cloudId, name });
                       }} />
        );
      default:
        return <NotBuilt view={view} />;
    }
  };

  const crumbs = breadcrumbs(view);
  const onFiles = view.kind === 'project' && view.section === 'files';
  return (
    <div className={ctxOpen ? 'app' : 'app no-ctx'}>
      <Sidebar view={view} manager={manager}
               managerRequests={(managerData?.requestsToMe ?? []).filter((r) => r.status === 'open').length} folders={folders} current={project} openTasks={openTasks} inboxWork={inboxWork}
               remote={remote} collections={collections} identity={identity} adopting={adopting}
               onNavigate={navigate} onAdopt={adopt} onNew={() => setCreating(true)}
               onChangeWorkspace={props.onChangeWorkspace} onOpenKnowledge={props.onOpenKnowledge} />
      <main className="main">
        <div className="topbar">
          {canBack ? (
            <button type="button" className="back" title={t('nav.back')} aria-label={t('nav.back')} onClick={back}>
              ‹
            </button>
          ) : null}
          <div className="bcrumb">
            {crumbs.map((crumb, index) => (
              <span key={index}>
                {index > 0 ? <span className="sep">/</span> : null}
                {index === crumbs.length - 1 ? <b>{crumb}</b> : crumb}
              </span>
            ))}
          </div>
          <div className="topbar-fill" />
          {onFiles ? (
            <input className="search" placeholder={t('nav.search')} value={query}
                   onChange={(event) => setQuery(event.target.value)} />
          ) : null}
          {!ctxOpen ? (
            <button type="button" className="ctx-open" title={t('nav.showContext')}
                    aria-label={t('nav.showContext')} onClick={() => setCtx(true)}>
              ▤
            </button>
          ) : null}
        </div>
        <div className="view-area">
          {renderView()}
        </div>
      </main>
      {ctxOpen ? (
        <ContextPanel view={view} report={report} recent={recent} pins={pins} dead={dead} pinMsg={pinMsg}
                      root={root} projectPath={project?.path ?? null} onOpenFile={openFile}
                      onTogglePin={onTogglePin} onAsk={(cwd) => props.onOpenAgent(cwd)}
                      onCollapse={() => setCtx(false)} />
      ) : null}
      {creating ? <CreateDialog onClose={() => setCreating(false)} onCreate={create} /> : null}
    </div>
  );
}

// A view that another part of the program provides, shown by its route.
function NotBuilt({ view, onBack }: { view: View; onBack?: () => void }) {
  const { t } = useI18n();
  const crumbs = breadcrumbs(view);
  return (
    <div className="not-built" data-view={view.kind}>
      <h2>{crumbs.slice(1).join(' · ')}</h2>
      <p className="muted">{t('nav.notBuilt')}</p>
      {viewPath(view) ? <code>{viewPath(view)}</code> : null}
      {onBack ? <button type="button" className="btn" onClick={onBack}>{t('nav.back')}</button> : null}
    </div>
  );
}

function CreateDialog({ onClose, onCreate }: {
  onClose: () => void;
  onCreate: (kind: 'project' | 'folder', name: string) => Promise<void>;
}) {
  const { t } = useI18n();
  const [kind, setKind] = useState<'project' | 'folder'>('project');
  const [name, setName] = useState('');
  const [running, setRunning] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), [kind]);
  const ready = name.trim() !== '' && !running;
  const submit = async () => {
    if (!ready) return;
    setRunning(true);
    try {
      await onCreate(kind, name.trim());
    } catch (failure) {
      setRunning(false);
      window.alert(t('create.failed', { message: errorText(failure) }));
    }
  };
  const project = kind === 'project';
  return (
    <div className="modal-back" onClick={onClose}>
      <div className="modal create-dialog" role="dialog" onClick={(event) => event.stopPropagation()}
           onKeyDown={(event) => { if (event.key === 'Escape') onClose(); }}>
        <div className="seg">
          <button type="button" className={project ? 'on' : ''} onClick={() => setKind('project')}>
            {t('create.project')}
          </button>
          <button type="button" className={project ? '' : 'on'} onClick={() => setKind('folder')}>
            {t('create.folder')}
          </button>
        </div>
        <h3>{t(project ? 'create.titleProject' : 'create.titleFolder')}</h3>
        <label className="field">
          <span>{t('create.name')}</span>
          <input ref={input} value={name} onChange={(event) => setName(event.target.value)}
                 placeholder={t(project ? 'create.placeholderProject' : 'create.placeholderFolder')}
                 onKeyDown={(event) => { if (event.key === 'Enter') void submit(); }} />
        </label>
        <p className="muted small">{t(project ? 'create.hintProject' : 'create.hintFolder')}</p>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>{t('nav.cancel')}</button>
          <button type="button" className="btn-primary" disabled={!ready} onClick={() => void submit()}>
            {running ? t('create.creating') : t('create.create')}
          </button>
        </div>
      </div>
    </div>
  );
}
