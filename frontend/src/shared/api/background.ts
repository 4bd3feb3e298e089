// The state of the background analysis: how many projects are live and
// curated, whether the daily digest runs, when it ran and runs next.
//
//   background_overview {}  -> BackgroundOverview; times are Unix seconds,
//                              0 where none is known

import { invokeCommand } from '../ipc';

export interface BackgroundStatus {
  live_projects: number;
  curated_projects: number;
  digest_enabled: boolean;
  digest_running: boolean;
  digest_failed: number;
  digest_nothing: boolean;
  last_digest_secs: number;
  [key: string]: unknown;
}

export interface BackgroundProject {
  curation: boolean;
  nothing: boolean;
  last_digest_secs: number;
  [key: string]: unknown;
}

export interface BackgroundOverview {
  status: BackgroundStatus;
  next_digest_secs: number;
  digest_hour: number;
  digest_every_hours: number | null;
  projects: BackgroundProject[];
  [key: string]: unknown;
}

export const backgroundOverview = () => invokeCommand<BackgroundOverview>('background_overview');
