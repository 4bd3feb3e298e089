// The assistant panel beside the editor: the conversation about the open
// file, the streamed answer with its status, accept and reject under the
// last proposal, and the input with the selection badge and model tier.

import { type ReactNode, useCallback, useEffect, useRef } from 'react';
import { Check, Send, Square, Trash2, X } from 'lucide-react';

import { Button, Select, TextArea, cx } from '../shared/controls';
import { useI18n } from '../shared/core';
import { RemoteMarkdown } from '../shared/RemoteMarkdown';
import { type ChatMessage, MODEL_TIERS, type ModelTier } from './assistant_rules';
import { type AssistantHost, useAssistant } from './useAssistant';

const TIER_KEYS: Record<ModelTier, string> = {
  best: 'editor.modelBest',
  medium: 'editor.modelMedium',
  cheap: 'editor.modelCheap',
};

export function AssistantPanel(host: AssistantHost) {
  const { t } = useI18n();
  const chat = useAssistant(host);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [chat.messages, chat.status]);
  // A huge reply is put in after its render: the panel then jumps to its
  // end (scrolling smoothly past megabytes would lay out each block passed).
  const jumpToEnd = useCallback(() => end.current?.scrollIntoView?.({ behavior: 'instant', block: 'end' }), []);

  const placeholder = !chat.hasFile
    ? t('editor.openFileFirst')
    : chat.range
      ? t('editor.editSelection')
      : t('editor.askAi');
  return (
    <aside className="chat-panel" aria-label={t('editor.assistant')}>
      <div className="chat-head">
        <h2>{t('editor.assistant')}</h2>
        {chat.messages.length > 1 ? (
          <Button
            variant="quiet"
            size="sm"
            icon={Trash2}
            label={t('editor.clearHistory')}
            disabled={chat.streaming}
            className="chat-clear"
            onClick={chat.clear}
          />
        ) : null}
      </div>
      <div className="chat-messages">
        {chat.messages.map((message, i) => (
          <MessageView key={i} message={message} onShown={jumpToEnd}>
            {i === chat.lastDiff && chat.pending ? (
              <div className="chat-proposal-actions">
                <Button variant="primary" size="sm" icon={Check} className="btn-accept" onClick={chat.accept}>
                  {t('editor.accept')}
                </Button>
                <Button size="sm" icon={X} className="btn-reject" onClick={chat.reject}>
                  {t('editor.reject')}
                </Button>
              </div>
            ) : null}
          </MessageView>
        ))}
        {chat.status !== '' ? (
          <div className="chat-status">
            <span className="chat-status-dot" aria-hidden="true" />
            {chat.status}
          </div>
        ) : null}
        <div ref={end} />
      </div>
      <div className="chat-input">
        {chat.range ? (
          <p className="chat-selection">
            {t('editor.selection', {
              start: chat.range.startBlock,
              end: chat.range.endBlock,
              count: chat.range.blockCount,
            })}
          </p>
        ) : null}
        <TextArea
          rows={2}
          value={chat.input}
          placeholder={placeholder}
          aria-label={placeholder}
          disabled={!chat.hasFile || chat.streaming}
          onChange={(event) => chat.setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey) {
              event.preventDefault();
              void chat.send();
            }
          }}
        />
        <div className="chat-footer">
          <Select
            value={chat.tier}
            disabled={chat.streaming}
            aria-label={t('editor.modelTier')}
            className="chat-tier"
            onChange={(event) => chat.setTier(event.target.value as ModelTier)}
          >
            {MODEL_TIERS.map((tier) => (
              <option key={tier} value={tier}>
                {t(TIER_KEYS[tier])}
              </option>
            ))}
          </Select>
          {chat.streaming ? (
            <Button size="sm" icon={Square} title={t('editor.stopTitle')} className="chat-stop" onClick={chat.stop}>
              {t('editor.stop')}
            </Button>
          ) : (
            <Button
              variant="primary"
              size="sm"
              icon={Send}
              title={t('chat.sendTitle')}
              className="chat-send"
              disabled={!chat.hasFile || chat.input.trim() === ''}
              onClick={() => void chat.send()}
            >
              {`${t('common.send')} ⏎`}
            </Button>
          )}
        </div>
      </div>
    </aside>
  );
}

function MessageView({
  message,
  onShown,
  children,
}: {
  message: ChatMessage;
  // A huge reply was shown whole (it is put in after the render).
  onShown: () => void;
  children?: ReactNode;
}) {
  if (message.text === '' && !children) return null;
  if (message.role === 'user')
    return (
      <div className="chat-msg user">
        <p>{message.text}</p>
      </div>
    );
  return (
    <div className={cx('chat-msg', 'ai', message.hasDiff && 'has-diff')}>
      {message.text !== '' ? <RemoteMarkdown className="md-body" text={message.text} onShown={onShown} /> : null}
      {children}
    </div>
  );
}
