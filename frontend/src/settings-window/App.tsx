// The settings window: the account, the sync folder, the team's collections
// mirrored on this computer, how often they sync, the portal address (only
// where it may be changed) and, fixed at the bottom, the sync's status with
// the button that starts one.

import { FolderOpen } from 'lucide-react';
import { type ReactNode, useEffect } from 'react';

import { Button, Checkbox, LoadFailed, SegmentedSwitch, TextField } from '../shared/controls';
import { useI18n } from '../shared/core';
import { shownError } from '../shared/ipc';
import { SYNC_INTERVALS, formatSyncTime, obsidianPath } from './rules';
import { type SyncWindowState, useSyncWindow } from './useSyncWindow';

// The example shown in the empty address field.
const PORTAL_EXAMPLE = 'https://crewvault.app';

function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section className="sw-section" aria-labelledby={id}>
      <h2 id={id} className="sw-title">
        {title}
      </h2>
      {children}
    </section>
  );
}

function Collections({ state }: { state: SyncWindowState }) {
  const { t } = useI18n();
  const enabled = state.config?.enabled_collection_ids ?? [];
  return (
    <Section id="sw-collections" title={t('syncWindow.collections')}>
      {state.teamsError !== null ? (
        <LoadFailed inline title={t('syncWindow.collectionsFailed')} error={state.teamsError} onRetry={state.retry} />
      ) : null}
      {state.teams.map((team) => (
        <div key={team.id} className="sw-team">
          {state.teams.length > 1 ? <h3 className="sw-team-name">{team.name}</h3> : null}
          <ul className="sw-list">
            {team.collections.map((collection) => {
              const path = obsidianPath(team.name, collection.name, state.mirrored);
              return (
                <li key={collection.id} className="sw-row sw-collection" data-collection={collection.id}>
                  <Checkbox
                    checked={enabled.includes(collection.id)}
                    wrapClassName="sw-collection-choice"
                    onChange={() => state.toggleCollection(collection.id)}
                    label={collection.name}
                    hint={t('syncWindow.cards', { count: collection.cardCount })}
                  />
                  {path !== null ? (
                    <Button
                      size="sm"
                      className="sw-obsidian"
                      icon={FolderOpen}
                      label={t('syncWindow.openInObsidian')}
                      onClick={() => state.openInObsidian(path)}
                    />
                  ) : null}
                </li>
              );
            })}
          </ul>
        </div>
      ))}
    </Section>
  );
}

function Footer({ state }: { state: SyncWindowState }) {
  const { t, locale } = useI18n();
  const { sync } = state;
  const status = sync.syncing
    ? t('syncWindow.syncing')
    : sync.lastSync
      ? t('syncWindow.lastSync', { when: formatSyncTime(sync.lastSync, locale) })
      : t('syncWindow.never');
  return (
    <footer className="sw-footer">
      <p className="sw-status" role="status">
        {status}
        {!sync.syncing && sync.lastError ? <span className="sw-error"> — {shownError(sync.lastError)}</span> : null}
      </p>
      <Button variant="primary" disabled={sync.syncing} onClick={state.syncNow}>
        {t('syncWindow.syncNow')}
      </Button>
    </footer>
  );
}

export function SettingsApp() {
  const { t } = useI18n();
  const state = useSyncWindow();
  const { config } = state;

  useEffect(() => {
    document.title = t('tray.windowSettings');
  }, [t]);

  if (!config) {
    return (
      <div className="sync-window-palette sw">
        {state.configError !== null ? (
          <LoadFailed title={t('syncWindow.loadFailed')} error={state.configError} onRetry={state.retry} />
        ) : (
          <p className="sw-loading">{t('common.loading')}</p>
        )}
      </div>
    );
  }
  const intervals = SYNC_INTERVALS.map((choice) => ({ value: String(choice.secs), label: t(choice.key) }));
  return (
    <div className="sync-window-palette sw">
      <main className="sw-body">
        {state.saveError !== null ? (
          <p className="sw-error" role="alert">
            {t('syncWindow.saveFailed', { message: shownError(state.saveError) })}
          </p>
        ) : null}
        <Section id="sw-account" title={t('syncWindow.account')}>
          <div className="sw-row">
            <span>{t('syncWindow.signedIn')}</span>
            <Button size="sm" onClick={state.signOut}>
              {t('syncWindow.signOut')}
            </Button>
          </div>
        </Section>

        <Section id="sw-folder" title={t('syncWindow.folder')}>
          <div className="sw-row">
            <span className="sw-path">{config.sync_dir}</span>
            <Button size="sm" onClick={state.chooseFolder}>
              {t('syncWindow.change')}
            </Button>
          </div>
        </Section>

        <Collections state={state} />

        <Section id="sw-interval" title={t('syncWindow.interval')}>
          <SegmentedSwitch
            options={intervals}
            value={String(config.sync_interval_secs)}
            label={t('syncWindow.interval')}
            className="sw-intervals"
            onChange={(value) => state.chooseInterval(Number(value))}
          />
        </Section>

        {state.urlConfigurable ? (
          <Section id="sw-advanced" title={t('syncWindow.advanced')}>
            <div className="sw-row sw-address">
              <TextField
                className="sw-mono"
                value={state.addressDraft}
                placeholder={PORTAL_EXAMPLE}
                aria-label={t('syncWindow.portalAddress')}
                spellCheck={false}
                onChange={(event) => state.setAddressDraft(event.target.value)}
              />
              {state.addressDraft !== config.dashboard_url ? (
                <Button size="sm" onClick={state.saveAddress}>
                  {t('common.save')}
                </Button>
              ) : null}
            </div>
          </Section>
        ) : null}
      </main>
      <Footer state={state} />
    </div>
  );
}
