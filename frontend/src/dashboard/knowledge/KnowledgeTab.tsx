// A knowledge tab: one mirrored collection of the team, as a chat with its
// assistant, its published pages, or its cards. Locked for accounts without
// a team.

import { useCallback, useState } from 'react';
import { BookOpen, Lock, Pencil } from 'lucide-react';

import { openLogin } from '../../shared/api/sign_in';
import { Button, EmptyState, LoadFailed, SegmentedSwitch } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { openInEditor } from '../../shared/editor_handover';
import { relativeTime } from '../../shared/texts';
import { KnowledgeCards } from './KnowledgeCards';
import { KnowledgeChatView } from './KnowledgeChat';
import { KnowledgePages } from './KnowledgePages';
import type { Highlight } from './rules';
import { useKnowledgeChat } from './useKnowledgeChat';
import { type KnowledgeView, useKnowledgeTab } from './useKnowledgeTab';
import './knowledge.css';

export function KnowledgeTab({ collectionPath, refreshToken }: { collectionPath: string; refreshToken: number }) {
  const { t } = useI18n();
  const tab = useKnowledgeTab(collectionPath, refreshToken);
  const chat = useKnowledgeChat(tab.collection?.collectionId ?? null, tab.backendProfile);
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  const [focusChat, setFocusChat] = useState(0);
  const { setView } = tab;

  const showCard = useCallback(
    (id: string) => {
      setView('cards');
      setHighlight((last) => ({ id, seq: (last?.seq ?? 0) + 1 }));
    },
    [setView],
  );
  const askQuery = useCallback(
    (query: string) => {
      chat.setInput(query);
      setView('chat');
      setFocusChat((n) => n + 1);
    },
    [chat, setView],
  );

  if (!tab.loaded)
    return (
      <div className="know-tab">
        <p className="muted know-loading">{t('common.loading')}</p>
      </div>
    );
  if (tab.failure !== null) {
    return (
      <div className="know-tab">
        <LoadFailed title={t('knowView.loadFailed')} error={tab.failure} onRetry={tab.retry} />
      </div>
    );
  }
  if (tab.plan !== 'org') return <LockedView plan={tab.plan} />;
  const collection = tab.collection;
  if (!collection) {
    return (
      <div className="know-tab">
        <EmptyState icon={BookOpen} title={t('knowView.unavailable')} />
      </div>
    );
  }
  if (tab.pages === undefined)
    return (
      <div className="know-tab">
        <p className="muted know-loading">{t('common.loading')}</p>
      </div>
    );

  const cardIds = new Set(collection.cards.map((card) => card.id));
  const options: { value: KnowledgeView; label: string }[] = [
    { value: 'chat', label: t('knowView.chat') },
    { value: 'pages', label: t('knowView.pages') },
    { value: 'cards', label: t('knowView.cards') },
  ];
  return (
    <div className="know-tab">
      <header className="know-head">
        <div className="know-head-text">
          <h1 className="page-title">{collection.name}</h1>
          <p className="know-meta">
            {collection.team}
            {' · '}
            {t('know.cardsWord', { count: collection.cards.length })}
            {collection.lastSync ? (
              <> · {t('knowView.sync', { when: relativeTime(Date.parse(collection.lastSync) / 1000) })}</>
            ) : null}
          </p>
        </div>
        <div className="know-head-actions">
          <Button size="sm" icon={Pencil} onClick={() => void openInEditor(null).catch(() => {})}>
            {t('common.edit')}
          </Button>
          <SegmentedSwitch label={t('knowView.viewLabel')} options={options} value={tab.view} onChange={setView} />
        </div>
      </header>
      <div className="know-body">
        {tab.view === 'chat' ? (
          <KnowledgeChatView
            chat={chat}
            collectionName={collection.name}
            cardIds={cardIds}
            onShowCard={showCard}
            focusToken={focusChat}
          />
        ) : tab.view === 'pages' ? (
          <KnowledgePages collection={collection} pages={tab.pages} cardIds={cardIds} onShowCard={showCard} />
        ) : (
          <KnowledgeCards cards={collection.cards} highlight={highlight} onAsk={askQuery} />
        )}
      </div>
    </div>
  );
}

function LockedView({ plan }: { plan: 'free' | 'anon' }) {
  const { t } = useI18n();
  return (
    <div className="know-tab know-locked">
      <div className="card know-locked-card">
        <p className="eyebrow">
          <Lock size={14} aria-hidden="true" /> {t('knowView.lockedEyebrow')}
        </p>
        <h1 className="page-title">{t('knowView.lockedTitle')}</h1>
        <p>{t('knowView.lockedText')}</p>
        {plan === 'free' ? <p className="know-locked-free">{t('knowView.lockedFree')}</p> : null}
        <Button variant="primary" onClick={() => void openLogin().catch(() => {})}>
          {plan === 'free' ? t('knowView.lockedCtaFree') : t('knowView.lockedCta')}
        </Button>
        <p className="muted">{t('knowView.lockedHint')}</p>
      </div>
    </div>
  );
}
