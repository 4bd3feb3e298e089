// The state of the settings window and its calls: the configuration, the
// portal's teams and collections, the collections mirrored on this
// computer, and the knowledge sync's status, followed through its events.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type TeamWithCollections, fetchManifest, getSyncStatus, triggerSync } from '../shared/api/knowledge_sync';
import { type AppConfig, getConfig, isUrlConfigurable, saveConfig } from '../shared/api/settings';
import { logout } from '../shared/api/sign_in';
import {
  type SyncedCollection,
  listSyncedCollections,
  openCollectionInObsidian,
} from '../shared/api/synced_collections';
import { openDialog } from '../shared/dialog';
import { BackendEvent, type UnlistenFn, listen } from '../shared/ipc';
import {
  type ConfigChange,
  NO_SYNC_YET,
  type SyncView,
  changeQueue,
  setCollection,
  setPortalAddress,
  setSyncDir,
  setSyncInterval,
  syncFailed,
  syncStarted,
  withStatus,
} from './rules';

export interface SyncWindowState {
  // None until `get_config` has answered.
  config: AppConfig | null;
  // Why the configuration or the portal's collections could not be read
  // (null: they were), and the way to read them again.
  configError: unknown;
  teamsError: unknown;
  retry: () => void;
  // Why the last change could not be saved (null: it was).
  saveError: unknown;
  urlConfigurable: boolean;
  addressDraft: string;
  sync: SyncView;
  teams: TeamWithCollections[];
  mirrored: SyncedCollection[];
  setAddressDraft: (draft: string) => void;
  signOut: () => void;
  chooseFolder: () => void;
  toggleCollection: (id: number) => void;
  chooseInterval: (secs: number) => void;
  saveAddress: () => void;
  syncNow: () => void;
  openInObsidian: (path: string) => void;
}

export function useSyncWindow(): SyncWindowState {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [urlConfigurable, setUrlConfigurable] = useState(false);
  const [addressDraft, setAddressDraft] = useState('');
  const [sync, setSync] = useState<SyncView>(NO_SYNC_YET);
  const [teams, setTeams] = useState<TeamWithCollections[]>([]);
  const [configError, setConfigError] = useState<unknown>(null);
  const [teamsError, setTeamsError] = useState<unknown>(null);
  const [attempt, setAttempt] = useState(0);
  const [mirrored, setMirrored] = useState<SyncedCollection[]>([]);

  // Status answers count only when no sync event came after they were
  // asked for: an answer that left before "sync-started" is older news.
  const generation = useRef(0);
  const readStatus = useCallback(() => {
    const asked = generation.current;
    getSyncStatus().then(
      (status) => {
        if (generation.current === asked) setSync((view) => withStatus(view, status));
      },
      () => {},
    );
  }, []);
  const readMirrored = useCallback(() => {
    listSyncedCollections().then(setMirrored, () => setMirrored([]));
  }, []);

  useEffect(() => {
    getConfig().then(
      (stored) => {
        setConfig(stored);
        setConfigError(null);
        setAddressDraft(stored.dashboard_url);
      },
      (error: unknown) => setConfigError(error ?? 'error'),
    );
    readStatus();
    fetchManifest().then(
      (manifest) => {
        setTeams(manifest.teams);
        setTeamsError(null);
      },
      (error: unknown) => {
        setTeams([]);
        setTeamsError(error ?? 'error');
      },
    );
    readMirrored();
    isUrlConfigurable().then(
      (allowed) => setUrlConfigurable(allowed === true),
      () => {},
    );

    const stops: Promise<UnlistenFn>[] = [
      listen(BackendEvent.SYNC_STARTED, () => {
        generation.current += 1;
        setSync(syncStarted);
      }),
      listen(BackendEvent.SYNC_COMPLETE, () => {
        generation.current += 1;
        readStatus();
        readMirrored();
      }),
      listen(BackendEvent.SYNC_ERROR, (event) => {
        generation.current += 1;
        setSync((view) => syncFailed(view, typeof event.payload === 'string' ? event.payload : String(event.payload)));
        // A single collection's failure does not end the pass: the status
        // tells whether it still runs.
        readStatus();
      }),
      // An expired sign-in ends the pass without "sync-complete" too.
      listen(BackendEvent.AUTH_EXPIRED, () => {
        generation.current += 1;
        readStatus();
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
    // A retry reads everything again.
  }, [readStatus, readMirrored, attempt]);

  // A failed save leaves the window showing the value before it, and says
  // that the change was not saved.
  const [saveError, setSaveError] = useState<unknown>(null);
  const apply = useMemo(() => {
    const queued = changeQueue({ read: getConfig, save: saveConfig });
    return (change: ConfigChange) =>
      queued(change).then(
        (saved) => {
          setConfig(saved);
          setSaveError(null);
          return saved;
        },
        (error: unknown) => {
          setSaveError(error ?? 'error');
          throw error;
        },
      );
  }, []);

  const signOut = useCallback(() => {
    void logout().catch(() => {});
  }, []);

  const chooseFolder = useCallback(() => {
    void (async () => {
      let chosen: string | string[] | null;
      try {
        chosen = await openDialog({ directory: true, defaultPath: config?.sync_dir || undefined });
      } catch {
        return;
      }
      if (typeof chosen !== 'string' || chosen === '') return;
      await apply(setSyncDir(chosen)).catch(() => {});
    })();
  }, [apply, config?.sync_dir]);

  const toggleCollection = useCallback(
    (id: number) => {
      if (!config) return;
      const shownOn = (config.enabled_collection_ids ?? []).includes(id);
      void apply(setCollection(id, !shownOn)).catch(() => {});
    },
    [apply, config],
  );

  const chooseInterval = useCallback(
    (secs: number) => {
      void apply(setSyncInterval(secs)).catch(() => {});
    },
    [apply],
  );

  const saveAddress = useCallback(() => {
    void apply(setPortalAddress(addressDraft))
      .then(
        // Signing in again against the new portal; the back end closes this
        // window on the way.
        () => logout(),
      )
      .catch(() => {});
  }, [addressDraft, apply]);

  const syncNow = useCallback(() => {
    // The events tell how the pass goes; its answer comes when it ended.
    void triggerSync().catch(() => {});
  }, []);

  const openInObsidian = useCallback((path: string) => {
    void openCollectionInObsidian(path).catch(() => {});
  }, []);

  return {
    config,
    configError,
    saveError,
    teamsError,
    retry: () => setAttempt((n) => n + 1),
    urlConfigurable,
    addressDraft,
    sync,
    teams,
    mirrored,
    setAddressDraft,
    signOut,
    chooseFolder,
    toggleCollection,
    chooseInterval,
    saveAddress,
    syncNow,
    openInObsidian,
  };
}
