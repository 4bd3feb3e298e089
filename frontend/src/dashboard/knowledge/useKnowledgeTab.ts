// The state of one knowledge tab: the mirrored collection it shows, the
// signed-in identity and plan, the collection's pages, and the view chosen.
// The chat, the cards and the pages have hooks of their own beside their
// views; this one loads what all three read.

import { useCallback, useEffect, useState } from 'react';

import { type Identity, getIdentity } from '../../shared/api/account';
import { type LocalPages, knowledgePages } from '../../shared/api/knowledge_pages';
import { getConfig } from '../../shared/api/settings';
import { type TeamCollectionView, listKnowledge } from '../../shared/api/synced_collections';
import { useEvents } from '../shell/events';
import { type AccountPlan, accountPlan, firstView } from './rules';

export type KnowledgeView = 'chat' | 'pages' | 'cards';

export interface KnowledgeTabState {
  // False until the collections and the identity have answered.
  loaded: boolean;
  // Why the collections could not be read (null: they were).
  failure: unknown;
  retry: () => void;
  plan: AccountPlan;
  collection: TeamCollectionView | null;
  // Undefined while the pages load; null when the collection has none.
  pages: LocalPages | null | undefined;
  backendProfile: string | null;
  view: KnowledgeView;
  setView: (view: KnowledgeView) => void;
}

export function useKnowledgeTab(collectionPath: string, refreshToken: number): KnowledgeTabState {
  const [collections, setCollections] = useState<TeamCollectionView[] | null>(null);
  const [identity, setIdentity] = useState<Identity | null | undefined>(undefined);
  const [backendProfile, setBackendProfile] = useState<string | null>(null);
  const [pages, setPages] = useState<{ id: number; pages: LocalPages | null } | null>(null);
  const [chosen, setChosen] = useState<KnowledgeView | null>(null);
  // A failed read of the collections is shown as such, never as an account
  // without collections.
  const [failure, setFailure] = useState<unknown>(null);

  const load = useCallback(() => {
    listKnowledge().then(
      (list) => {
        setCollections(list);
        setFailure(null);
      },
      (error: unknown) => {
        setFailure(error ?? 'error');
        setCollections([]);
      },
    );
    getIdentity().then(
      (found) => setIdentity(found ?? null),
      () => setIdentity(null),
    );
    getConfig().then(
      (config) => setBackendProfile(config.backend_profile),
      () => setBackendProfile(null),
    );
  }, []);
  useEffect(load, [load, refreshToken]);
  useEvents(['sync-complete', 'auth-changed'], load);

  const collection = collections?.find((entry) => entry.path === collectionPath) ?? null;
  const collectionId = collection?.collectionId ?? null;

  useEffect(() => {
    if (collectionId === null) return;
    let live = true;
    knowledgePages(collectionId).then(
      (found) => {
        if (live) setPages({ id: collectionId, pages: found });
      },
      () => {
        if (live) setPages({ id: collectionId, pages: null });
      },
    );
    return () => {
      live = false;
    };
  }, [collectionId, collections]);

  const current = pages !== null && pages.id === collectionId ? pages.pages : undefined;
  const pageCount = current?.pages.length ?? 0;
  return {
    loaded: collections !== null && identity !== undefined,
    failure,
    retry: () => {
      setCollections(null);
      load();
    },
    plan: accountPlan(identity ?? null, collections ?? []),
    collection,
    pages: current,
    backendProfile,
    view: chosen ?? firstView(pageCount),
    setView: setChosen,
  };
}
