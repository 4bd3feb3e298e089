// The state of the knowledge sources card: the user's teams and their
// collections from the portal, the collections this computer mirrors, and
// a change of that selection followed by a sync.

import { useCallback, useEffect, useState } from 'react';

import { type TeamWithCollections, fetchManifest, triggerSync } from '../../shared/api/knowledge_sync';
import { getConfig } from '../../shared/api/settings';
import { setEnabledCollections } from '../../shared/api/synced_collections';
import { translate } from '../../shared/core';
import { errorText, shownError } from '../../shared/ipc';
import { useEvents } from '../shell/events';
import { needsConnect } from './rules';

export type SourcesRead =
  | { kind: 'loading' }
  | { kind: 'connect' }
  | { kind: 'failed'; error: string }
  | { kind: 'teams'; teams: TeamWithCollections[] };

export interface SourcesCardState {
  read: SourcesRead;
  enabled: readonly number[];
  changing: boolean;
  syncing: boolean;
  error: string | null;
  toggle: (id: number) => void;
}

// The enabled list with `id` added at its end or taken out.
export function toggledIds(enabled: readonly number[], id: number): number[] {
  return enabled.includes(id) ? enabled.filter((other) => other !== id) : [...enabled, id];
}

export function useSourcesCard(onChanged?: () => void): SourcesCardState {
  const [read, setRead] = useState<SourcesRead>({ kind: 'loading' });
  const [enabled, setEnabled] = useState<readonly number[]>([]);
  const [changing, setChanging] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(() => {
    getConfig().then(
      (config) => setEnabled(config.enabled_collection_ids ?? []),
      () => {},
    );
    fetchManifest().then(
      (manifest) => setRead({ kind: 'teams', teams: manifest.teams }),
      (failure: unknown) => {
        const text = errorText(failure);
        setRead(
          needsConnect(text, translate('errors.not_signed_in')) ? { kind: 'connect' } : { kind: 'failed', error: text },
        );
      },
    );
  }, []);
  useEffect(load, [load]);
  useEvents(['auth-changed', 'auth-success'], load);

  const toggle = useCallback(
    (id: number) => {
      if (changing) return;
      const next = toggledIds(enabled, id);
      setChanging(true);
      setError(null);
      void (async () => {
        try {
          await setEnabledCollections(next);
        } catch (failure) {
          setError(shownError(failure));
          setChanging(false);
          return;
        }
        setEnabled(next);
        setSyncing(true);
        try {
          await triggerSync();
        } catch (failure) {
          setError(shownError(failure));
        } finally {
          setSyncing(false);
          setChanging(false);
        }
        onChanged?.();
      })();
    },
    [changing, enabled, onChanged],
  );

  return { read, enabled, changing, syncing, error, toggle };
}
