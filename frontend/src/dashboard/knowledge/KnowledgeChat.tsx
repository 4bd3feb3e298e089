// The chat view of a knowledge tab: questions to the collection's assistant
// and its answers with their citations, rating and reports.

import { useEffect, useRef, useState } from 'react';
import { MessageSquare, ThumbsDown, ThumbsUp, Trash2 } from 'lucide-react';

import { Button, EmptyState, Pill, TextArea } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { RemoteMarkdown } from '../../shared/RemoteMarkdown';
import { ReportForm } from './ReportForm';
import { canRate, citationTitle } from './rules';
import type { KeyedMessage, KnowledgeChat } from './useKnowledgeChat';

export interface KnowledgeChatViewProps {
  chat: KnowledgeChat;
  collectionName: string;
  cardIds: ReadonlySet<string>;
  onShowCard: (id: string) => void;
  focusToken: number;
}

export function KnowledgeChatView({ chat, collectionName, cardIds, onShowCard, focusToken }: KnowledgeChatViewProps) {
  const { t } = useI18n();
  const input = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const quoted = t('common.quote', { text: collectionName });

  useEffect(() => {
    if (focusToken > 0) input.current?.focus();
  }, [focusToken]);
  useEffect(() => {
    end.current?.scrollIntoView({ block: 'end' });
  }, [chat.messages.length, chat.waiting]);

  return (
    <div className="kc">
      <div className="kc-messages" aria-live="polite">
        {chat.messages.length === 0 && !chat.waiting ? (
          <EmptyState icon={MessageSquare} title={t('knowView.chatEmpty', { name: quoted })} />
        ) : (
          chat.messages.map((message) => (
            <ChatMessageView
              key={message.uid}
              message={message}
              chat={chat}
              cardIds={cardIds}
              onShowCard={onShowCard}
            />
          ))
        )}
        {chat.waiting ? <p className="kc-typing muted">{t('knowView.searching')}</p> : null}
        <div ref={end} />
      </div>
      <div className="kc-compose">
        <TextArea
          ref={input}
          aria-label={t('knowView.askPlaceholder', { name: quoted })}
          rows={2}
          placeholder={t('knowView.askPlaceholder', { name: quoted })}
          value={chat.input}
          onChange={(event) => chat.setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey) {
              event.preventDefault();
              chat.ask();
            }
          }}
        />
        <div className="kc-compose-actions">
          <Button
            variant="quiet"
            icon={Trash2}
            title={t('knowView.clearHint')}
            onClick={chat.clear}
            disabled={chat.messages.length === 0}
          >
            {t('knowView.clear')}
          </Button>
          <Button variant="primary" onClick={chat.ask} disabled={chat.waiting || chat.input.trim() === ''}>
            {t('common.send')}
          </Button>
        </div>
      </div>
      <p className="kc-note muted">{t('knowView.chatNote')}</p>
    </div>
  );
}

function ChatMessageView({
  message,
  chat,
  cardIds,
  onShowCard,
}: {
  message: KeyedMessage;
  chat: KnowledgeChat;
  cardIds: ReadonlySet<string>;
  onShowCard: (id: string) => void;
}) {
  const { t } = useI18n();
  const [reporting, setReporting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  if (message.role === 'user')
    return (
      <div className="kc-msg kc-user">
        <p>{message.text}</p>
      </div>
    );
  const classes = ['kc-msg', 'kc-assistant', message.error ? 'kc-error' : '', message.paused ? 'kc-paused' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div className={classes}>
      <RemoteMarkdown className="md-body" text={message.text} />
      {message.citations && message.citations.length > 0 ? (
        <ul className="kc-citations">
          {message.citations.map((citation, i) => {
            const title = citationTitle(citation) ?? t('know.source');
            const pages = citation.pages.length > 0 ? ` ${t('know.pages', { pages: citation.pages.join(', ') })}` : '';
            return (
              <li key={i}>
                {citation.id && cardIds.has(citation.id) ? (
                  <Button
                    variant="link"

                    title={t('knowView.showKnowledgeCard')}
                    onClick={() => onShowCard(citation.id!)}
                  >
                    {title}
                  </Button>
                ) : (
                  <span>{title}</span>
                )}
                {pages}
              </li>
            );
          })}
        </ul>
      ) : null}
      {canRate(message) ? (
        <div className="kc-rate">
          {message.rated === 'up' ? (
            <Pill tone="ok">{t('knowView.ratedUp')}</Pill>
          ) : message.rated === 'down' ? (
            <Pill tone="warn">{t('knowView.reported')}</Pill>
          ) : (
            <>
              <Button
                size="sm"
                variant="quiet"
                icon={ThumbsUp}
                onClick={() => void chat.rate(message.uid).then(setFailure)}
              >
                {t('knowView.helpful')}
              </Button>
              <Button size="sm" variant="quiet" icon={ThumbsDown} onClick={() => setReporting(true)}>
                {t('knowView.wrong')}
              </Button>
              <span className="muted kc-rate-hint">{t('knowView.rateHint')}</span>
            </>
          )}
          {failure ? (
            <span className="kc-rate-error" role="alert">
              {failure}
            </span>
          ) : null}
        </div>
      ) : null}
      {reporting && !message.rated ? (
        <ReportForm
          target="answer"
          question={t('knowView.answerQuestion')}
          placeholder={t('knowView.answerPlaceholder')}
          cardIds={message.cardIds ?? []}
          onCancel={() => setReporting(false)}
          onSend={async (kind, comment) => {
            const error = await chat.report(message.uid, kind, comment);
            if (!error) setReporting(false);
            return error;
          }}
        />
      ) : null}
    </div>
  );
}
