// The knowledge sync: one pass mirrors the enabled collections of the user's
// teams into the workspace's knowledge folder.
//
//   trigger_sync      -> null once the pass has ended; its progress and
//                        outcome arrive as the events sync-started,
//                        sync-collection-done, sync-complete, sync-error and
//                        auth-expired, and through get_sync_status
//   get_sync_status   -> SyncStatus
//   fetch_manifest    -> { teams }: the user's teams with their collections,
//                        to choose which to sync; "not_signed_in",
//                        "Unauthorized", "RateLimited", "API error: .."

import { invokeCommand } from '../ipc';

export interface SyncStatus {
  isSyncing: boolean;
  lastError: string | null;
  lastSync: string | null;
}

// The payload of `sync-collection-done`.
export interface SyncCollectionDone {
  cardsDeleted: number;
  cardsSynced: number;
  name: string;
  // Card files changed on this computer, kept instead of the portal's version.
  cardsKeptLocal: number;
  // Of those, the cards the portal changed too (the team's version kept).
  cardsTeamDiffers?: number;
}

export const triggerSync = () => invokeCommand<null>('trigger_sync');
export const getSyncStatus = () => invokeCommand<SyncStatus>('get_sync_status');

export interface CollectionInfo {
  callbackId: string;
  cardCount: number;
  id: number;
  lastModified: string | null;
  name: string;
  status: string;
}

export interface TeamWithCollections {
  collections: CollectionInfo[];
  id: number;
  name: string;
  slug: string;
}

export const fetchManifest = () => invokeCommand<{ teams: TeamWithCollections[] }>('fetch_manifest');
