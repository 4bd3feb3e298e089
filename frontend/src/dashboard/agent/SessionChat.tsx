// The simplified view of a claude agent tab: the session's transcript as
// chat turns, the choice prompts read from the (hidden) terminal screen as
// buttons, and an input whose messages go to the agent as keystrokes. The
// state and calls are useSessionChat's; the parts are in ChatParts.tsx.

import { ArrowUp, LoaderCircle, Paperclip, Sparkle } from 'lucide-react';

import { Button } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { Group, PromptCard } from './ChatParts';
import { isFreeTextOption } from './chat_rules';
import { useSessionChat } from './useSessionChat';

export { sendSteps } from './useSessionChat';

export interface SessionChatProps {
  id: string;
  sessionId: string;
  cwd: string | null;
  active: boolean;
  // The agent has ended and printed nothing since.
  exited: boolean;
  onOpenTerminal: () => void;
  readScreen: () => string[];
}

type ChatState = ReturnType<typeof useSessionChat>;

export function SessionChat({ id, sessionId, cwd, active, exited, onOpenTerminal, readScreen }: SessionChatProps) {
  const { t } = useI18n();
  const chat = useSessionChat({ id, sessionId, cwd, active, exited, readScreen });
  const { banner, ended, groups, prompt } = chat;
  return (
    <div className="sc">
      {banner ? (
        <div className="sc-banner" role="alert">
          <span>{t('chat.rawBanner')}</span>
          <Button onClick={onOpenTerminal}>{t('chat.switchToTerminal')}</Button>
        </div>
      ) : null}
      <div className="sc-scroll" ref={chat.scroller}>
        {!banner && !ended && groups.length === 0 ? <div className="sc-ready">{t('chat.ready')}</div> : null}
        {groups.map((group) => (
          <Group
            key={group.kind === 'turn' ? `t:${group.turnId}` : group.id}
            group={group}
            cwd={cwd}
            times={chat.times}
          />
        ))}
        {!ended ? <WorkingLine chat={chat} /> : null}
        {prompt ? (
          <PromptCard prompt={prompt} onAnswer={chat.answer} onOwnAnswer={() => chat.inputBox.current?.focus()} />
        ) : null}
        {ended ? (
          <div className="sc-ended" role="status">
            {t('chat.ended')}
            {chat.exitLines.length > 0 ? (
              <>
                <span className="sc-exit-title">{t('chat.lastLines')}</span>
                <pre className="sc-exit-lines">{chat.exitLines.join('\n')}</pre>
              </>
            ) : null}
          </div>
        ) : null}
      </div>
      <SlashMenu chat={chat} />
      <ChatInput chat={chat} />
    </div>
  );
}

// What the agent is doing now: its status line, its activity with time and
// tokens, or the typing dots after a message.
function WorkingLine({ chat }: { chat: ChatState }) {
  const { t } = useI18n();
  const { status, activity } = chat;
  if (status) {
    return (
      <div className="sc-status" role="status">
        <LoaderCircle className="sc-spin" size={14} aria-hidden="true" /> {t(status.key, status.args)}
      </div>
    );
  }
  if (activity) {
    return (
      <div className="sc-activity" aria-label={t('chat.working')}>
        <Sparkle className="sc-spin" size={14} aria-hidden="true" /> {`${activity.label ?? t('chat.activityDefault')}…`}
        <span className="sc-act-meta">{`${activity.seconds}s`}</span>
        {activity.tokens ? <span className="sc-act-meta">{t('chat.tokens', { tokens: activity.tokens })}</span> : null}
        {activity.thoughtFor !== undefined ? (
          <span className="sc-act-meta">{t('chat.thought', { s: activity.thoughtFor })}</span>
        ) : null}
      </div>
    );
  }
  return chat.typing ? (
    <div className="sc-typing" aria-label={t('chat.working')}>
      <i />
      <i />
      <i />
    </div>
  ) : null;
}

function SlashMenu({ chat }: { chat: ChatState }) {
  if (!chat.menuOpen) return null;
  return (
    <div className="sc-slash" role="listbox">
      {chat.matches.map((command, i) => (
        <div
          key={command.name}
          role="option"
          aria-selected={i === chat.highlight}
          className={i === chat.highlight ? 'sc-slash-item on' : 'sc-slash-item'}
          onMouseEnter={() => chat.setHighlight(i)}
          onMouseDown={(event) => {
            event.preventDefault();
            chat.take(command);
          }}
        >
          <span className="sc-slash-name">{command.name}</span>
          <span className="sc-slash-desc">{command.description}</span>
        </div>
      ))}
    </div>
  );
}

function ChatInput({ chat }: { chat: ChatState }) {
  const { t } = useI18n();
  const freeText = chat.prompt ? chat.prompt.options.some(isFreeTextOption) : false;
  const placeholder = chat.dragOver
    ? t('chat.dropHere')
    : freeText
      ? t('chat.answerPlaceholder')
      : t('chat.messagePlaceholder');
  return (
    <form
      className={chat.dragOver ? 'sc-input sc-input-drop' : 'sc-input'}
      onSubmit={(event) => {
        event.preventDefault();
        void chat.send();
      }}
    >
      {chat.refusedDrop !== null ? (
        <div className="sc-drop-refused" role="alert">
          {t('chat.dropRefused', { names: chat.refusedDrop })}
        </div>
      ) : null}
      <textarea
        ref={chat.inputBox}
        rows={1}
        value={chat.input}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => chat.onInput(event.target.value)}
        onKeyDown={chat.onKeyDown}
      />
      <div className="sc-input-row">
        <Button
          variant="quiet"
          size="sm"
          className="sc-attach"
          icon={Paperclip}
          label={t('chat.attach')}
          onClick={() => void chat.pickFiles()}
        />
        <span className="sc-hint">{t('chat.inputHint')}</span>
        <Button
          type="submit"
          variant="primary"
          size="sm"
          className="sc-send"
          icon={ArrowUp}
          label={t('chat.sendTitle')}
          disabled={chat.input.trim() === '' || chat.sending}
        />
      </div>
    </form>
  );
}
