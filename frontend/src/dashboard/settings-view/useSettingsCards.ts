// The state and calls of the settings view's cards, one hook per card.
// Each card loads its own data when the view opens, serialises its own
// actions with a busy flag, and never lets its failure reach another card.

import { useCallback, useEffect, useState } from 'react';

import {
  type BackendStatus,
  type Identity,
  backendStatus,
  disconnect,
  getIdentity,
  refreshIdentity,
  setBackendUrl,
} from '../../shared/api/account';
import { agentStatus } from '../../shared/api/agent_terminals';
import { type BackgroundOverview, backgroundOverview } from '../../shared/api/background';
import { type RemoteProject, crewAdopt, crewListRemote } from '../../shared/api/crew_projects';
import { setProjectCuration } from '../../shared/api/front_matter';
import { workspaceFolders } from '../../shared/api/folders';
import {
  getConfig,
  setAutostart,
  setUiLocale,
  setCrewSyncEnabled,
  setCurationDigest,
  setDigestInterval,
  setSelectedTeamId,
} from '../../shared/api/settings';
import { openLogin } from '../../shared/api/sign_in';
import { scanSessionsNow } from '../../shared/api/friction';
import { useRowAction } from '../../shared/useRowAction';
import { useLoad } from '../../shared/loading';
import {
  type CrewGroup,
  type GroupMember,
  crewCreateGroup,
  crewDeleteGroup,
  crewGroups,
  crewOrgMembers,
  crewSetGroupMembers,
} from '../../shared/api/team';
import { reportRecipients, setReportRecipient } from '../../shared/api/reports';
import {
  type Locale,
  currentLocale,
  StorageKeys,
  readStorage,
  removeStorage,
  setLocale,
  translate,
  writeStorage,
} from '../../shared/core';
import { errorText, isErrorCode, shownError } from '../../shared/ipc';
import { confirmDialog } from '../../shared/dialog';
import { crewKeys, readConflictProjects, saveConflicts, syncAllProjectsOnce } from '../shell/crew_sync';
import { useEvents, useWindowEvent } from '../shell/events';
import { invalidatePmReports } from '../portal/pm_reports';
import {
  type OrgMember,
  type RecipientEntry,
  type Rhythm,
  migratesLegacySync,
  orgMembersOf,
  recipientsOf,
  remoteToShow,
  rhythmHours,
  selectedTeam,
} from './rules';
import { reportError } from '../../shared/notices';

// ---------------------------------------------------------------- account

export function useAccountCard() {
  const [identity, setIdentity] = useState<Identity | null | undefined>(undefined);
  const [teamId, setTeamId] = useState<number | null>(null);
  const { busy, error, setError, attempt } = useRowAction(shownError);

  const load = useCallback(async () => {
    try {
      const [found, config] = await Promise.all([getIdentity(), getConfig()]);
      setIdentity(found ?? null);
      setTeamId(selectedTeam(config.selected_team_id, found ?? null));
      setError(null);
    } catch (failure) {
      setError(shownError(failure));
      setIdentity((known) => known ?? null);
    }
  }, [setError]);
  useEffect(() => {
    void load();
  }, [load]);
  useEvents(['auth-changed'], () => void load());
  useEvents(
    ['auth-success'],
    () =>
      void refreshIdentity()
        .catch(() => null)
        .finally(() => void load()),
  );

  // The card reads the account again after every action; the reload does
  // not clear a failed action's text.
  const run = async (action: () => Promise<unknown>) => {
    const failed = await attempt(action);
    await load();
    if (failed !== null) setError(failed);
  };
  return {
    identity,
    teamId,
    error,
    busy,
    connect: () => void openLogin().catch((failure: unknown) => setError(shownError(failure))),
    logout: () => void run(disconnect),
    chooseTeam: (id: number) => void run(() => setSelectedTeamId(id)),
  };
}

// ---------------------------------------------------------------- summary

export function useSummaryCard() {
  const [changes, setChanges] = useState(0);
  const load = useCallback(() => setChanges((n) => n + 1), []);
  const overviewLoad = useLoad<BackgroundOverview>(backgroundOverview, 'background', changes);
  const [note, setNote] = useState<string | null>(null);
  useEvents(['background-changed', 'curation-changed', 'friction-changed'], load);
  // A setting that could not be changed says so; the card reads again
  // either way and shows what holds.
  const then = (call: Promise<unknown>) =>
    void call
      .then(
        () => setNote(null),
        (failure: unknown) => setNote(translate('backgroundCard.failed', { message: shownError(failure) })),
      )
      .finally(load);
  return {
    overview: overviewLoad.value,
    overviewLoad,
    note,
    scanNow: (rhythm: string) => {
      scanSessionsNow().then(
        (started) =>
          setNote(
            started ? translate('backgroundCard.scanStarted', { rhythm }) : translate('backgroundCard.scanRunning'),
          ),
        (failure: unknown) => setNote(translate('backgroundCard.failed', { message: shownError(failure) })),
      );
    },
    setDigest: (enabled: boolean) => then(setCurationDigest(enabled)),
    setRhythm: (rhythm: Rhythm) => then(setDigestInterval(rhythmHours(rhythm))),
    setCuration: (project: string, enabled: boolean) => then(setProjectCuration(project, enabled)),
  };
}

// ---------------------------------------------------------------- portal

export function usePortalCard(onKnowledgeChanged: () => void) {
  const [url, setUrl] = useState<string | null>(null);
  const [status, setStatus] = useState<BackendStatus | null>(null);
  const load = useCallback(() => {
    getConfig().then(
      (config) => setUrl(config.dashboard_url.replace(/\/+$/, '')),
      () => setUrl(''),
    );
    backendStatus().then(setStatus, () => setStatus(null));
  }, []);
  useEffect(load, [load]);
  useEvents(['auth-changed'], load);

  const choose = async (next: string) => {
    if (next === url) return;
    const yes = await confirmDialog(translate('backendCard.confirm'), {
      title: translate('backendCard.confirmTitle'),
      kind: 'warning',
    });
    if (!yes) return;
    try {
      await setBackendUrl(next);
      setUrl(next);
      setStatus(null);
      backendStatus().then(setStatus, () => setStatus(null));
      onKnowledgeChanged();
    } catch (failure) {
      reportError(translate('backendCard.failed', { message: shownError(failure) }));
    }
  };
  return { url, status, choose };
}

// ---------------------------------------------------------------- groups

export function useGroupsCard() {
  const [identity, setIdentity] = useState<Identity | null | undefined>(undefined);
  const [groups, setGroups] = useState<CrewGroup[]>([]);
  const [members, setMembers] = useState<OrgMember[]>([]);
  const [recipients, setRecipients] = useState<{ recipients: RecipientEntry[]; canManage: boolean } | null>(null);
  const { busy, attempt } = useRowAction(shownError);

  const load = useCallback(async () => {
    const [found, listed, people] = await Promise.allSettled([getIdentity(), crewGroups(), crewOrgMembers()]);
    if (found.status === 'fulfilled') setIdentity(found.value ?? null);
    else setIdentity((known) => known ?? null);
    if (listed.status === 'fulfilled' && Array.isArray(listed.value?.groups)) setGroups(listed.value.groups);
    if (people.status === 'fulfilled') setMembers(orgMembersOf(people.value));
    reportRecipients().then(
      (answer) => setRecipients(recipientsOf(answer)),
      () => setRecipients(null),
    );
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useEvents(['auth-changed'], () => void load());

  // Runs an action with the card busy; answers the error text, or null.
  const run = async (action: () => Promise<unknown>): Promise<string | null> => {
    try {
      return await attempt(action);
    } finally {
      void load();
    }
  };
  return {
    identity,
    groups,
    members,
    recipients,
    busy,
    create: (name: string) => run(() => crewCreateGroup(name.trim())),
    remove: async (group: CrewGroup) => {
      const yes = await confirmDialog(
        translate('groups.deleteConfirm', { name: group.name, count: group.grantCount }),
        { kind: 'warning' },
      );
      if (!yes) return;
      const error = await run(() => crewDeleteGroup(group.id));
      if (error) reportError(translate('groups.deleteFailed', { message: error }));
    },
    saveMembers: (groupId: number, chosen: GroupMember[]) => run(() => crewSetGroupMembers(groupId, chosen)),
    saveRecipient: (groupId: number, userId: number | null) =>
      run(async () => {
        await setReportRecipient(groupId, userId);
        invalidatePmReports();
      }),
  };
}

// ---------------------------------------------------------------- server copy

export function useServerCopyCard(root: string) {
  const [enabled, setEnabled] = useState(false);
  const [lastSync, setLastSync] = useState<number | null>(null);
  const [conflicts, setConflicts] = useState(0);
  const [conflictProjects, setConflictProjects] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const readKeys = useCallback(() => {
    const keys = crewKeys(root);
    const at = Number(readStorage(keys.lastSync));
    setLastSync(Number.isFinite(at) && at > 0 ? at : null);
    setConflicts(Number(readStorage(keys.conflicts)) || 0);
    setConflictProjects(readConflictProjects(root));
  }, [root]);
  useEffect(() => {
    readKeys();
    getConfig().then(
      async (config) => {
        const legacyKey = StorageKeys.crewSyncLegacy(root);
        if (migratesLegacySync(config.crew_sync_enabled, readStorage(legacyKey))) {
          await setCrewSyncEnabled(true);
          removeStorage(legacyKey);
          setEnabled(true);
        } else {
          setEnabled(config.crew_sync_enabled);
        }
      },
      () => setEnabled(false),
    );
  }, [readKeys, root]);
  useWindowEvent('crew-status', readKeys);

  const toggle = (next: boolean) => {
    setEnabled(next);
    setCrewSyncEnabled(next).catch(() => setEnabled(!next));
  };
  const syncNow = async () => {
    setRunning(true);
    setError(null);
    try {
      const result = await syncAllProjectsOnce();
      writeStorage(crewKeys(root).lastSync, String(Date.now()));
      saveConflicts(root, result);
      setError(result.errors[0] ?? null);
      window.dispatchEvent(new Event('crew-status'));
    } catch (failure) {
      setError(shownError(failure));
    } finally {
      setRunning(false);
    }
  };
  return { enabled, lastSync, conflicts, conflictProjects, running, error, toggle, syncNow };
}

// ---------------------------------------------------------------- team projects

export function useTeamProjectsCard() {
  const [projects, setProjects] = useState<RemoteProject[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  // Signed out is a state of its own, not a failure: the card offers the
  // sign-in.
  const [signedOut, setSignedOut] = useState(false);
  const [fetching, setFetching] = useState<number | null>(null);
  const load = useCallback(async () => {
    try {
      const [remote, folders] = await Promise.all([crewListRemote(), workspaceFolders()]);
      setProjects(
        remoteToShow(
          remote,
          folders.filter((folder) => folder.isProject).map((folder) => folder.cloud_id),
        ),
      );
      setError(null);
      setSignedOut(false);
    } catch (failure) {
      setProjects([]);
      const out = isErrorCode(failure, 'not_signed_in');
      setSignedOut(out);
      setError(out ? null : failure);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useEvents(['auth-changed', 'auth-success'], () => void load());
  const download = async (project: RemoteProject) => {
    if (fetching !== null) return;
    setFetching(project.id);
    try {
      await crewAdopt(project.id, project.name);
    } catch (failure) {
      reportError(translate('teamProjects.downloadFailed', { message: shownError(failure) }));
    } finally {
      setFetching(null);
      void load();
    }
  };
  return {
    projects,
    error,
    signedOut,
    fetching,
    refresh: () => void load(),
    retry: () => {
      setProjects(null);
      setError(null);
      void load();
    },
    signIn: () => void openLogin().catch((failure: unknown) => reportError(shownError(failure))),
    download,
  };
}

// ---------------------------------------------------------------- agent

export function useAgentCard() {
  const stored = readStorage(StorageKeys.agentTool);
  const [tool, setTool] = useState(stored === 'codex' ? 'codex' : 'claude');
  const [found, setFound] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    setFound(null);
    agentStatus(tool).then(
      (status) => {
        if (live) setFound(status.found);
      },
      () => {
        if (live) setFound(null);
      },
    );
    return () => {
      live = false;
    };
  }, [tool]);
  return {
    tool,
    found,
    choose: (next: string) => {
      writeStorage(StorageKeys.agentTool, next);
      setTool(next);
    },
  };
}

// The language card: the configuration's `ui_locale` (the back end's texts,
// and every page without a stored language) is saved first, then the page
// stores the language and reloads in it. A failed save changes nothing, and
// choosing the page's own language does nothing.
export function useLanguageCard() {
  const [error, setError] = useState<string | null>(null);
  const choose = useCallback(async (locale: Locale) => {
    if (locale === currentLocale) return;
    try {
      await setUiLocale(locale);
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    setLocale(locale);
  }, []);
  return { error, choose };
}

// The start-at-login card: the stored `autostart` setting; a change is saved
// at once (the program writes or removes its autostart entry) and shown only
// once saved.
export function useAutostartCard() {
  const [enabled, setEnabled] = useState<boolean | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getConfig()
      .then((config) => live && setEnabled(config.autostart))
      .catch((failure: unknown) => live && setError(errorText(failure)));
    return () => {
      live = false;
    };
  }, []);
  const toggle = useCallback(async (next: boolean) => {
    setError(null);
    try {
      await setAutostart(next);
      setEnabled(next);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  return { enabled, error, toggle };
}
