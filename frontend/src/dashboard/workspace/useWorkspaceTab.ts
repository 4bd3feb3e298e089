// The Workspace tab's state and calls. `useViewHistory`: the view of the
// moment with its own history (back button, Ctrl+"[", horizontal swipe) and
// the requests of other tabs to open the Inbox or Today. `useWorkspaceTab`:
// what the frame shows around the view (folders, analysis, open tasks, team
// projects, collections, identity, the manager's overview, inbox work),
// recent and pinned files, the context panel, and the create and adopt flows.

import { useCallback, useEffect, useMemo, useState } from 'react';

import {
  type WorkspaceAnalysis,
  type WorkspaceFolder,
  allTasks,
  analyzeWorkspace,
  createFolder,
  crewAdopt,
  crewListRemote,
  getIdentity,
  pathsExist,
  refreshIdentity,
  scaffoldProject,
  workspaceFolders,
} from '../../shared/api';
import { type InboxCounts, inboxCounts } from '../../shared/api/inbox';
import { type TeamCollectionView, listKnowledge } from '../../shared/api/synced_collections';
import { StorageKeys, readStorage, useI18n, writeStorage } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { isErrorCode, shownError } from '../../shared/ipc';
import { OPEN_FILE_EVENT, openFileRequest } from '../../shared/links';
import { naturalSort } from '../../shared/natural_order';
import { inboxWorkCount } from '../inbox/work';
import { setDecisionScope, useDecisionsToMeCount } from '../portal/decision_cache';
import { MANAGER_OVERVIEW_EVENT, type ManagerOverview, loadManagerOverview } from '../portal/manager_overview';
import { loadPmReports, scopeKey } from '../portal/pm_reports';
import { usePmReportsAwaiting } from '../portal/PmReports';
import { isManager } from '../portal/ReportsView';
import type { Identity, RemoteProject } from '../shell/backend';
import { useEvents, useWindowEvent } from '../shell/events';
import { firstFoldersOf, takeFirstFolders } from '../shell/first_view';
import { usePortalRefresh } from '../shell/refresh';
import { leaveGuard } from '../shell/leave_guard';
import { TODAY, type View, asView, currentProject } from '../shell/views';
import { deadPins, pushRecent, readPins, togglePin, writePins } from './files';
import { SwipeDetector, canScrollHorizontally } from './gestures';
import { reportError } from '../../shared/notices';

// How often at most the team's project list follows the workspace's changes.
const REMOTE_PROJECTS_GAP_MS = 60_000;

interface HistoryState {
  mvlView?: unknown;
  depth?: number;
}

function entryState(): HistoryState {
  const state = history.state as HistoryState | null;
  return state && typeof state === 'object' ? state : {};
}

export function useViewHistory(inboxOpenToken: number, todayOpenToken: number) {
  const [view, setView] = useState<View>(() => asView(entryState().mvlView) ?? TODAY);
  const [canBack, setCanBack] = useState(false);

  useEffect(() => {
    if (entryState().mvlView === undefined) history.replaceState({ mvlView: view, depth: 0 }, '');
    const onPop = (event: PopStateEvent) => {
      const state = (event.state ?? {}) as HistoryState;
      setView(asView(state.mvlView) ?? TODAY);
      setCanBack((state.depth ?? 0) > 0);
    };
    window.addEventListener('popstate', onPop);
    // A navigation made between the first render and this listener (a click
    // right after the start) is in the history already: show it.
    const entry = entryState();
    const shown = asView(entry.mvlView);
    if (shown && JSON.stringify(shown) !== JSON.stringify(view)) {
      setView(shown);
      setCanBack((entry.depth ?? 0) > 0);
    }
    return () => window.removeEventListener('popstate', onPop);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first entry is set once, at mount
  }, []);

  const navigate = useCallback((next: View) => {
    history.pushState({ mvlView: next, depth: (entryState().depth ?? 0) + 1 }, '');
    setView(next);
    setCanBack(true);
  }, []);

  const back = useCallback(() => {
    const guard = leaveGuard.current;
    if (!guard) {
      history.back();
      return;
    }
    void guard().then((leave) => {
      if (leave) history.back();
    });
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
      const step = swipe.feed({
        deltaX: event.deltaX,
        deltaY: event.deltaY,
        time: event.timeStamp,
        consumed: canScrollHorizontally(event.target, event.deltaX),
      });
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

  useEffect(() => {
    if (inboxOpenToken > 0) navigate({ kind: 'inbox' });
  }, [inboxOpenToken, navigate]);
  useEffect(() => {
    if (todayOpenToken > 0) navigate({ kind: 'today' });
  }, [todayOpenToken, navigate]);

  return { view, canBack, navigate, back };
}

export function useWorkspaceTab(root: string, refreshToken: number, view: View, navigate: (next: View) => void) {
  const { t } = useI18n();
  const [ctxOpen, setCtxOpen] = useState(() => readStorage(StorageKeys.ctxOpen) === '1');
  const [report, setReport] = useState<WorkspaceAnalysis>({ files: [], projects: [], lint: [] });
  const [folders, setFolders] = useState<WorkspaceFolder[]>(() => firstFoldersOf(root) ?? []);
  const [openTasks, setOpenTasks] = useState(0);
  const [remote, setRemote] = useState<RemoteProject[]>([]);
  const [collections, setCollections] = useState<TeamCollectionView[]>([]);
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [inboxCountsRead, setInboxCounts] = useState<InboxCounts | null>(null);
  const [recent, setRecent] = useState<string[]>([]);
  const [pins, setPins] = useState<string[]>(() => readPins(root));
  const [dead, setDead] = useState<string[]>([]);
  const [pinMsg, setPinMsg] = useState<string | null>(null);
  const [adopting, setAdopting] = useState<string | number | null>(null);
  const [creating, setCreating] = useState(false);

  // A failed read keeps the folders shown before and says so in the side bar.
  const [foldersError, setFoldersError] = useState<unknown>(null);
  const readFolders = useCallback(
    () =>
      workspaceFolders().then(
        (list) => {
          setFolders(list);
          setFoldersError(null);
        },
        (error: unknown) => setFoldersError(error ?? 'error'),
      ),
    [],
  );
  // The same for the knowledge collections, the workspace's analysis (the
  // hints of the context panel and Today's file checks) and the team's
  // projects not yet in the workspace: a failed read keeps what was shown
  // and says what could not be read where it would be.
  const [collectionsError, setCollectionsError] = useState<unknown>(null);
  const readCollections = useCallback(
    () =>
      listKnowledge().then(
        (list) => {
          setCollections(Array.isArray(list) ? list : []);
          setCollectionsError(null);
        },
        (error: unknown) => setCollectionsError(error ?? 'error'),
      ),
    [],
  );
  const [analysisError, setAnalysisError] = useState<unknown>(null);
  const readReport = useCallback(
    () =>
      analyzeWorkspace().then(
        (analysis) => {
          setReport(analysis);
          setAnalysisError(null);
        },
        (error: unknown) => setAnalysisError(error ?? 'error'),
      ),
    [],
  );
  useEffect(() => {
    void readReport();
    // The first render had the folders read with the workspace.
    if (!takeFirstFolders(root)) void readFolders();
    allTasks().then(
      (boards) =>
        setOpenTasks(
          boards.reduce(
            (sum, board) =>
              sum + board.tasks.columns.reduce((n, column) => n + column.tasks.filter((task) => !task.done).length, 0),
            0,
          ),
        ),
      // A failed count keeps the last one; My tasks says what failed.
      () => undefined,
    );
    void readCollections();
  }, [root, refreshToken, readFolders, readCollections, readReport]);
  // The portal's list of the team's projects changes only with what is
  // shared, adopted or retired (each a change of the workspace too): it
  // follows the workspace's changes at most once a minute, not with every
  // file an agent writes.
  // Signed out there are none.
  const remoteToken = usePortalRefresh(refreshToken, REMOTE_PROJECTS_GAP_MS);
  const [remoteError, setRemoteError] = useState<unknown>(null);
  const readRemote = useCallback(
    () =>
      crewListRemote().then(
        (list) => {
          setRemote(Array.isArray(list) ? list : []);
          setRemoteError(null);
        },
        (error: unknown) => {
          if (isErrorCode(error, 'not_signed_in')) {
            setRemote([]);
            setRemoteError(null);
          } else setRemoteError(error ?? 'error');
        },
      ),
    [],
  );
  useEffect(() => void readRemote(), [root, remoteToken, readRemote]);
  const readIdentity = useCallback(
    () =>
      getIdentity().then(
        (id) => setIdentity(id ?? null),
        () => setIdentity(null),
      ),
    [],
  );
  useEffect(() => void readIdentity(), [readIdentity, refreshToken]);
  // A sign-in or sign-out shows at once in the side bar and in what the
  // views say about where a fact goes, not at the next refresh. After a
  // sign-in the identity is known once the portal answered who signed in;
  // the team's projects are read again too.
  useEvents(['auth-changed', 'auth-expired'], () => {
    void readIdentity();
    void readCollections();
    void readRemote();
  });
  useEvents(['auth-success'], () => {
    void refreshIdentity()
      .then((id) => setIdentity(id ?? null))
      .catch(() => readIdentity());
    void readCollections();
    void readRemote();
  });
  useEvents(['sync-complete'], () => void readCollections());

  const [managerData, setManagerData] = useState<ManagerOverview | null>(null);
  const readManager = useCallback(() => void loadManagerOverview().then(setManagerData), []);
  const portalToken = usePortalRefresh(refreshToken);
  useEffect(readManager, [readManager, portalToken]);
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
    () =>
      inboxCounts().then(
        (counts) => setInboxCounts(counts ?? null),
        () => setInboxCounts(null),
      ),
    [],
  );
  const inboxWork = inboxWorkCount(
    inboxCountsRead,
    usePmReportsAwaiting(refreshToken),
    useDecisionsToMeCount(refreshToken),
  );
  useEffect(() => void readInbox(), [refreshToken, readInbox]);
  useEvents(['inbox-counts-changed'], () => void readInbox());

  useEffect(() => {
    let live = true;
    void deadPins(root, pins, pathsExist).then((list) => {
      if (live) setDead(list);
    });
    return () => {
      live = false;
    };
  }, [root, pins, refreshToken]);

  const openFile = useCallback(
    (path: string) => {
      setRecent((list) => pushRecent(list, path));
      writeStorage(StorageKeys.lastFile, path);
      navigate({ kind: 'file', path });
    },
    [navigate],
  );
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

  const projects = useMemo(
    () =>
      naturalSort(
        folders.filter((folder) => folder.isProject),
        (folder) => folder.name,
      ),
    [folders],
  );
  const project = currentProject(projects, view);

  const create = async (kind: 'project' | 'folder', name: string) => {
    const path = kind === 'project' ? await scaffoldProject(name) : await createFolder(name);
    await readFolders();
    void readReport();
    setCreating(false);
    navigate(kind === 'project' ? { kind: 'project', path: `${path}/_project.md` } : { kind: 'folder', path });
  };

  const adopt = async (ghost: RemoteProject) => {
    if (adopting !== null) return;
    const yes = await confirmDialog(t('nav.adoptConfirm', { name: ghost.name, count: ghost.fileCount ?? 0 })).catch(
      () => false,
    );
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
      reportError(t('nav.adoptFailed', { message: shownError(error) }));
    } finally {
      setAdopting(null);
    }
  };

  return {
    ctxOpen,
    setCtx,
    report,
    analysisError,
    readReport,
    folders,
    foldersError,
    readFolders,
    openTasks,
    remote,
    remoteError,
    readRemote,
    collections,
    collectionsError,
    identity,
    inboxWork,
    recent,
    pins,
    dead,
    pinMsg,
    adopting,
    creating,
    setCreating,
    managerData,
    manager,
    projects,
    project,
    openFile,
    onTogglePin,
    create,
    adopt,
    readCollections,
  };
}
