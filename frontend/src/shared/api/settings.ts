// Settings of the workspace subsystem: the configuration record as a whole
// and the commands that change one of its keys.
//
//   get_config                        -> AppConfig
//   save_config { config, base? }     -> null (with base: only the keys changed from it)
//   is_url_configurable               -> false, always
//   set_crew_sync_enabled { enabled } -> null
//   set_ui_locale { locale }          -> null ("en" stays "en", anything else
//                                        is stored as "pl"); emits
//                                        "background-changed" when it changed
//   set_curation_digest { enabled }   -> null; emits "background-changed"
//   set_digest_interval { hours }     -> null; "bad_interval" unless 3 or 24;
//                                        emits "background-changed"
//   set_selected_team_id { teamId }   -> null

import type { Locale } from '../core';
import { invokeCommand } from '../ipc';

export type BackgroundAnalysis = 'kwel' | 'agent' | 'off';

// The user's settings as the program stores them (snake_case keys, in the
// order of the stored file).
export interface AppConfig {
  dashboard_url: string;
  sync_dir: string;
  sync_interval_secs: number;
  autostart: boolean;
  enabled_collection_ids: number[];
  setup_complete: boolean;
  workspace_root: string;
  selected_team_id: number | null;
  memory_distill: boolean;
  friction_log: boolean;
  curation_digest: boolean;
  digest_interval_hours: number;
  crew_sync_enabled: boolean;
  backend_profile: string | null;
  background_analysis: BackgroundAnalysis | null;
  kwel_notice_seen: boolean;
  kwel_notice_shown: boolean;
  ui_locale: string | null;
}

export type DigestIntervalHours = 3 | 24;

export const getConfig = () => invokeCommand<AppConfig>('get_config');
export const saveConfig = (config: AppConfig, base?: AppConfig) =>
  invokeCommand<null>('save_config', base ? { config, base } : { config });
export const isUrlConfigurable = () => invokeCommand<boolean>('is_url_configurable');
export const setCrewSyncEnabled = (enabled: boolean) => invokeCommand<null>('set_crew_sync_enabled', { enabled });
export const setUiLocale = (locale: Locale) => invokeCommand<null>('set_ui_locale', { locale });
export const setCurationDigest = (enabled: boolean) => invokeCommand<null>('set_curation_digest', { enabled });
export const setDigestInterval = (hours: DigestIntervalHours) => invokeCommand<null>('set_digest_interval', { hours });
export const setSelectedTeamId = (teamId: number | null) => invokeCommand<null>('set_selected_team_id', { teamId });
