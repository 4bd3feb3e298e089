// The knowledge collections mirrored into the workspace's knowledge folder.
//
//   list_knowledge                         -> the enabled collections found on
//                                             disk with their cards, by team,
//                                             then name
//   list_synced_collections                -> the collections the sync has
//                                             completed at least once
//   open_collection_in_obsidian            -> null; makes the folder an
//     { collectionPath }                      Obsidian vault and opens it;
//                                             "Path outside knowledge
//                                             directory", "Collection folder
//                                             not found — sync first"
//   knowledge_team_version { path }        -> the team's text of a card whose
//                                             local edit the sync kept while
//                                             the portal changed it too, or
//                                             null
//   set_enabled_collections { ids }        -> null; a non-empty list also
//                                             completes the setup

import { invokeCommand } from '../ipc';

export interface SyncedCollection {
  team: string;
  name: string;
  path: string;
  hasObsidianVault: boolean;
}

// One card file of a synced collection, read back.
export interface SyncedCard {
  id: string;
  title: string;
  cardType: string;
  statement: string;
  importance: number;
  confidence: number;
  governed: boolean;
  source: string | null;
  queries: string[];
  section: string | null;
  path: string;
  // The portal changed the card too while the local edit was kept.
  teamDiffers?: boolean;
}

export interface TeamCollectionView {
  team: string;
  name: string;
  collectionId: number;
  path: string;
  lastSync: string | null;
  cards: SyncedCard[];
}

export const listKnowledge = () => invokeCommand<TeamCollectionView[]>('list_knowledge');
export const listSyncedCollections = () => invokeCommand<SyncedCollection[]>('list_synced_collections');
export const openCollectionInObsidian = (collectionPath: string) =>
  invokeCommand<null>('open_collection_in_obsidian', { collectionPath });
export const knowledgeTeamVersion = (path: string) => invokeCommand<string | null>('knowledge_team_version', { path });
export const setEnabledCollections = (ids: number[]) => invokeCommand<null>('set_enabled_collections', { ids });
