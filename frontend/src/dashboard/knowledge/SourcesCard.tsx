// The knowledge sources card of the settings: which of the team's
// collections this computer mirrors into the workspace.

import { Checkbox } from '../../shared/controls';
import { translate, useI18n } from '../../shared/core';
import { shownError } from '../../shared/ipc';
import { useSourcesCard } from './useSourcesCard';

// A collection's processing state on the portal, in the page's language
// where it is one the portal is known to send.
function statusLabel(status: string): string {
  const key = `knowView.status.${status}`;
  return translate.has(key) ? translate(key) : status;
}

export function SourcesCard({ onChanged }: { onChanged?: () => void }) {
  const { t } = useI18n();
  const card = useSourcesCard(onChanged);
  const { read } = card;
  return (
    <section className="card know-sources" aria-labelledby="know-sources-title">
      <h3 id="know-sources-title">{t('knowView.sourcesTitle')}</h3>
      <p className="muted small">{t('knowView.sourcesText')}</p>
      {read.kind === 'loading' ? (
        <p className="muted">{t('common.loading')}</p>
      ) : read.kind === 'connect' ? (
        <p className="know-sources-connect">{t('knowView.connect')}</p>
      ) : read.kind === 'failed' ? (
        <p className="notice notice-danger" role="alert">
          {t('knowView.fetchFailed', { error: shownError(read.error) })}
        </p>
      ) : read.teams.length === 0 ? (
        <p className="muted">{t('knowView.noTeamCollections')}</p>
      ) : (
        read.teams.map((team) => (
          <div key={team.id} className="know-sources-team">
            {read.teams.length > 1 ? <h3 className="know-sources-team-name">{team.name}</h3> : null}
            {team.collections.length === 0 ? (
              <p className="muted">{t('knowView.noCollections')}</p>
            ) : (
              <ul className="know-sources-list">
                {team.collections.map((collection) => (
                  <li key={collection.id}>
                    <Checkbox
                      checked={card.enabled.includes(collection.id)}
                      disabled={card.changing}
                      data-collection={collection.id}
                      onChange={() => card.toggle(collection.id)}
                      label={collection.name}
                      hint={[
                        t('know.cardsWord', { count: collection.cardCount }),
                        collection.status !== 'processed' ? statusLabel(collection.status) : null,
                      ]
                        .filter(Boolean)
                        .join(' · ')}
                    />
                  </li>
                ))}
              </ul>
            )}
          </div>
        ))
      )}
      {card.syncing ? (
        <p className="muted" aria-live="polite">
          {t('knowView.syncing')}
        </p>
      ) : null}
      {card.error ? (
        <p className="notice notice-danger" role="alert">
          {card.error}
        </p>
      ) : null}
    </section>
  );
}
