// The cards view of a knowledge tab: type chips, a search, and the cards
// with their statements, queries and scores.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Pencil, Search, SquareStack } from 'lucide-react';

import type { SyncedCard } from '../../shared/api/synced_collections';
import { Button, EmptyState, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { openInEditor } from '../../shared/editor_handover';
import {
  type Highlight,
  CARDS_PAGE,
  FLASH_DELAY_MS,
  FLASH_MS,
  filterCards,
  formatScore,
  isClamped,
  searchText,
  typeChips,
  visibleQueries,
} from './rules';
import { useTeamVersion } from './useTeamVersion';

export interface KnowledgeCardsProps {
  cards: SyncedCard[];
  highlight: Highlight | null;
  onAsk: (query: string) => void;
}

export function KnowledgeCards({ cards, highlight, onAsk }: KnowledgeCardsProps) {
  const { t } = useI18n();
  const [type, setType] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [flash, setFlash] = useState<string | null>(null);
  const [limit, setLimit] = useState(CARDS_PAGE);
  const list = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);

  const chips = useMemo(() => typeChips(cards), [cards]);
  const texts = useMemo(() => cards.map(searchText), [cards]);
  const shown = useMemo(() => filterCards(cards, type, search, texts), [cards, type, search, texts]);

  // A long list is drawn a page at a time: a new filter starts again at the
  // first page, and the end of the list coming into sight adds the next.
  useEffect(() => setLimit(CARDS_PAGE), [type, search]);
  useEffect(() => {
    const sentinel = end.current;
    if (!sentinel || limit >= shown.length) return;
    const watch = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setLimit((n) => n + CARDS_PAGE);
      },
      { root: null, rootMargin: '400px' },
    );
    watch.observe(sentinel);
    return () => watch.disconnect();
  }, [limit, shown.length]);

  // A highlighted card: shown whatever the filter, opened, scrolled to and
  // flashed.
  useEffect(() => {
    if (!highlight) return;
    setType(null);
    setSearch('');
    setExpanded((open) => new Set(open).add(highlight.id));
    const at = cards.findIndex((card) => card.id === highlight.id);
    if (at >= 0) setLimit((n) => Math.max(n, at + 1));
    let stop: ReturnType<typeof setTimeout> | undefined;
    const start = setTimeout(() => {
      const card = list.current?.querySelector<HTMLElement>(`[data-card="${CSS.escape(highlight.id)}"]`);
      card?.scrollIntoView({ behavior: 'smooth', block: 'center' });
      setFlash(highlight.id);
      stop = setTimeout(() => setFlash(null), FLASH_MS);
    }, FLASH_DELAY_MS);
    return () => {
      clearTimeout(start);
      if (stop) clearTimeout(stop);
    };
    // The highlight alone starts this; a change of the cards does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the cards are read only to find the card's place
  }, [highlight]);

  const toggle = useCallback(
    (id: string) =>
      setExpanded((open) => {
        const next = new Set(open);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );

  return (
    <div className="kk">
      <div className="kk-tools">
        <div className="kk-chips" role="group" aria-label={t('knowView.cards')}>
          <Button
            variant="plain"
            className={type === null ? 'kk-chip on' : 'kk-chip'}
            aria-pressed={type === null}
            onClick={() => setType(null)}
          >
            {t('knowView.all', { count: cards.length })}
          </Button>
          {chips.map((chip) => (
            <Button
              variant="plain"
              key={chip.type}
              className={type === chip.type ? 'kk-chip on' : 'kk-chip'}
              aria-pressed={type === chip.type}
              disabled={chip.count === 0}
              onClick={() => setType(type === chip.type ? null : chip.type)}
            >
              {chip.known ? t(`know.type.${chip.type}`) : chip.type} <span className="kk-chip-count">{chip.count}</span>
            </Button>
          ))}
        </div>
        <TextField
          className="kk-search"
          type="search"
          aria-label={t('knowView.search')}
          placeholder={t('knowView.search')}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      </div>
      <div className="kk-list" ref={list}>
        {shown.length === 0 ? (
          <EmptyState
            icon={cards.length === 0 ? SquareStack : Search}
            title={cards.length === 0 ? t('knowView.noCards') : t('knowView.noMatch')}
          />
        ) : (
          shown
            .slice(0, limit)
            .map((card) => (
              <CardView
                key={card.id}
                card={card}
                expanded={expanded.has(card.id)}
                flash={flash === card.id}
                onToggle={toggle}
                onAsk={onAsk}
              />
            ))
        )}
        {limit < shown.length ? <div ref={end} className="kk-more" aria-hidden="true" /> : null}
      </div>
    </div>
  );
}

// The card's local edit was kept while the team changed it too.
function TeamVersionNote({ path }: { path: string }) {
  const { t } = useI18n();
  const { version, toggle } = useTeamVersion(path);
  return (
    <div className="know-card-team" role="note">
      <p className="know-card-team-line">
        <span className="pill pill-warn">{t('knowView.teamDiffers')}</span>
        <span className="muted">{t('knowView.teamDiffersText')}</span>
        <Button variant="link" aria-expanded={version.state !== 'closed'} onClick={toggle}>
          {version.state === 'closed' ? t('knowView.showTeamVersion') : t('knowView.hideTeamVersion')}
        </Button>
      </p>
      {version.state === 'shown' ? (
        <pre className="know-card-team-text">{version.text ?? t('knowView.teamVersionGone')}</pre>
      ) : version.state === 'failed' ? (
        <p className="know-card-team-line muted">{t('knowView.teamVersionFailed', { error: version.error })}</p>
      ) : null}
    </div>
  );
}

const CardView = memo(function CardView({
  card,
  expanded,
  flash,
  onToggle,
  onAsk,
}: {
  card: SyncedCard;
  expanded: boolean;
  flash: boolean;
  onToggle: (id: string) => void;
  onAsk: (q: string) => void;
}) {
  const { t } = useI18n();
  const clamped = isClamped(card.statement) && !expanded;
  const queries = visibleQueries(card.queries, expanded);
  const typeLabel = (
    ['procedure', 'fact', 'concept', 'comparison', 'insight', 'reference'].includes(card.cardType)
      ? t(`know.type.${card.cardType}`)
      : card.cardType
  ).toLocaleLowerCase();
  return (
    <article className={flash ? 'know-card know-card--flash' : 'know-card'} data-card={card.id}>
      <p className="know-card-meta">
        <span className="know-card-id">{card.id}</span> · {typeLabel} ·{' '}
        {t('knowView.importance', { value: formatScore(card.importance) })}
      </p>
      <h3 className="know-card-title">{card.title}</h3>
      <p className={clamped ? 'know-card-statement clamped' : 'know-card-statement'}>{card.statement}</p>
      {isClamped(card.statement) ? (
        <Button variant="link" onClick={() => onToggle(card.id)}>
          {expanded ? t('knowView.collapse') : t('knowView.more')}
        </Button>
      ) : null}
      {card.teamDiffers ? <TeamVersionNote path={card.path} /> : null}
      {card.section ? (
        <p className="know-card-section muted">{t('knowView.section', { section: card.section })}</p>
      ) : null}
      {card.queries.length > 0 ? (
        <div className="know-card-queries">
          <span className="muted">{t('knowView.queries')}</span>
          {queries.shown.map((query, i) => (
            <Button
              variant="plain"
              key={i}
              className="kk-chip kk-chip-query"
              title={t('knowView.queryHint')}
              onClick={() => onAsk(query)}
            >
              {query}
            </Button>
          ))}
          {queries.more > 0 ? (
            <Button variant="plain" className="kk-chip" onClick={() => onToggle(card.id)}>
              +{queries.more}
            </Button>
          ) : null}
        </div>
      ) : null}
      <p className="know-card-foot muted">
        {card.source ? <span title={t('knowView.sourceDoc')}>{card.source}</span> : null}
        <span>{t('knowView.confidence', { value: formatScore(card.confidence) })}</span>
        <Button
          variant="quiet"
          size="sm"
          icon={Pencil}
          className="know-card-edit"
          onClick={() => void openInEditor(card.path).catch(() => {})}
        >
          {t('common.edit')}
        </Button>
      </p>
    </article>
  );
});
