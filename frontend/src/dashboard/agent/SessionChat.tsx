// The simplified view of a claude agent tab: the session's transcript as
// chat turns, the choice prompts read from the (hidden) terminal screen as
// buttons, and an input whose messages go to the agent as keystrokes.

import { type KeyboardEvent, type MouseEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { agentInput, debugLog, listSlashCommands, openExternal, openUrl, transcriptStop,
         transcriptTail } from '../../shared/api';
import { useI18n } from '../../shared/core';
import { openDialog } from '../../shared/dialog';
import { ShellEvent, SessionEventPrefix, listen, sessionEvent, type UnlistenFn } from '../../shared/ipc';
import { followLink, requestOpenFile } from '../../shared/links';
import { renderMarkdown } from '../../shared/markdown';
import { type ChatGroup, type DiffRow, type KeyStep, KNOWN_TOOLS, type SlashCommand, answerSteps, fileType,
         filePath, freeTextPosition, freeTextSteps, groupTurns, hasControlByte, insertPaths, isChatAboutOption,
         isFreeTextOption, lastComponent, lineDiff, messageSteps, optionText, recordTimes, resultSummary,
         slashMatches, transcriptKey, turnSeconds, visibleName, wantsExtraEnter, withoutHtmlComments } from './chat_rules';
import { type ScreenActivity, type ScreenPrompt, type ScreenStatus, readScreenActivity, readScreenPrompt,
         readScreenStatus } from './screen';
import { parseTranscriptItems } from './transcript';

export interface SessionChatProps {
  id: string;
  sessionId: string;
  cwd: string | null;
  active: boolean;
  onOpenTerminal: () => void;
  readScreen: () => string[];
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Sends keystroke steps in order; a failed write is ignored.
export async function sendSteps(id: string, steps: readonly KeyStep[],
                                write: (id: string, data: string) => Promise<unknown> = agentInput): Promise<void> {
  for (const step of steps) {
    if ('pause' in step) await pause(step.pause);
    else await write(id, step.data).catch(() => {});
  }
}

export function SessionChat({ id, sessionId, cwd, active, onOpenTerminal, readScreen }: SessionChatProps) {
  const { t } = useI18n();
  const [lines, setLines] = useState<string[]>([]);
  const [banner, setBanner] = useState(false);
  const [ended, setEnded] = useState(false);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [typing, setTyping] = useState(false);
  const [prompt, setPrompt] = useState<ScreenPrompt | null>(null);
  const [status, setStatus] = useState<ScreenStatus | null>(null);
  const [activity, setActivity] = useState<ScreenActivity | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [refusedDrop, setRefusedDrop] = useState<string | null>(null);
  const [commands, setCommands] = useState<SlashCommand[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState(false);

  const created = useRef(Date.now());
  const keys = useRef(new Set<string>());
  const lineCount = useRef(0);
  const outputSeen = useRef(false);
  const watchdog = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastSeen = useRef<string | null>(null);
  const lastAnswered = useRef<string | null>(null);
  const logged = useRef(new Set<string>());
  const shownPrompt = useRef<ScreenPrompt | null>(null);
  const sendingNow = useRef(false);
  const inputBox = useRef<HTMLTextAreaElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const reader = useRef(readScreen);
  reader.current = readScreen;

  const showTyping = useCallback(() => {
    setTyping(true);
    if (typingTimer.current) clearTimeout(typingTimer.current);
    typingTimer.current = setTimeout(() => setTyping(false), 4500);
  }, []);

  const showPrompt = (next: ScreenPrompt | null) => {
    shownPrompt.current = next;
    setPrompt(next);
  };

  // 1. The transcript feed.
  useEffect(() => {
    const stops: Promise<UnlistenFn>[] = [
      listen(sessionEvent(SessionEventPrefix.AGENT_TRANSCRIPT, id), (event) => {
        const line = event.payload;
        if (typeof line !== 'string') return;
        const key = transcriptKey(line);
        if (keys.current.has(key)) return;
        keys.current.add(key);
        lineCount.current += 1;
        setLines((list) => [...list, line]);
        setEnded(false);
        setBanner(false);
        if (Date.now() - created.current >= 800) showTyping();
      }),
      listen(`transcript-error:${id}` as never, () => setBanner(true)),
      listen(sessionEvent(SessionEventPrefix.AGENT_EXIT, id), () => {
        if (Date.now() - created.current > 1500) setEnded(true);
      }),
      listen(sessionEvent(SessionEventPrefix.AGENT_OUTPUT, id), () => { outputSeen.current = true; }),
    ];
    transcriptTail(id, sessionId).catch(() => setBanner(true));
    return () => {
      transcriptStop(id).catch(() => {});
      for (const stop of stops) void stop.then((unlisten) => unlisten());
      if (watchdog.current) clearTimeout(watchdog.current);
      if (typingTimer.current) clearTimeout(typingTimer.current);
    };
  }, [id, sessionId, showTyping]);

  // 15. The slash commands of the folder.
  useEffect(() => {
    listSlashCommands(cwd).then((list) => { if (Array.isArray(list)) setCommands(list); }, () => {});
  }, [cwd]);

  // 6. The screen poll.
  useEffect(() => {
    if (ended) return undefined;
    const tick = setInterval(() => {
      const rows = reader.current();
      setStatus(readScreenStatus(rows));
      setActivity(readScreenActivity(rows));
      const found = readScreenPrompt(rows);
      if (found) {
        if (found.id === lastAnswered.current) return;
        if (found.id !== lastSeen.current) {
          lastSeen.current = found.id;
          if (!logged.current.has(found.id)) {
            logged.current.add(found.id);
            debugLog(`DECISION screen:\n${rows.join('\n')}`).catch(() => {});
          }
        }
        const shown = shownPrompt.current;
        if (shown && shown.id === found.id && (shown.preview?.length ?? 0) >= (found.preview?.length ?? 0)) return;
        showPrompt(found);
      } else if (lastSeen.current !== null || lastAnswered.current !== null) {
        lastSeen.current = null;
        lastAnswered.current = null;
        showPrompt(null);
      }
    }, 400);
    return () => clearInterval(tick);
  }, [ended]);

  // 17. Files dropped on the web view while this view is active.
  useEffect(() => {
    const stops = [
      listen(ShellEvent.DRAG_ENTER, () => { if (activeRef.current) setDragOver(true); }),
      listen(ShellEvent.DRAG_OVER, () => { if (activeRef.current) setDragOver(true); }),
      listen(ShellEvent.DRAG_LEAVE, () => setDragOver(false)),
      listen(ShellEvent.DRAG_DROP, (event) => {
        setDragOver(false);
        if (!activeRef.current) return;
        const paths = (event.payload as { paths?: unknown } | null)?.paths;
        if (Array.isArray(paths)) attach(paths.filter((path): path is string => typeof path === 'string'));
      }),
    ];
    return () => { for (const stop of stops) void stop.then((unlisten) => unlisten()); };
  }, []);

  const attach = (paths: string[]) => {
    if (paths.length === 0) return;
    const refused = paths.filter(hasControlByte);
    setRefusedDrop(refused.length > 0 ? refused.map(visibleName).join(', ') : null);
    setInput((text) => insertPaths(text, paths));
    setDismissed(false);
    inputBox.current?.focus();
  };
  const pickFiles = async () => {
    try {
      const picked = await openDialog({ multiple: true });
      if (picked) attach(Array.isArray(picked) ? picked : [picked]);
    } catch {
      // No dialog, no attachment.
    }
  };

  const items = useMemo(() => parseTranscriptItems(lines), [lines]);
  const groups = useMemo(() => groupTurns(items), [items]);
  const times = useMemo(() => recordTimes(lines), [lines]);

  useEffect(() => {
    const box = scroller.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [groups.length, items.length, prompt?.id]);

  const answer = (option: { key: string; label: string }) => {
    const current = shownPrompt.current;
    if (!current) return;
    lastAnswered.current = current.id;
    lastSeen.current = null;
    showPrompt(null);
    showTyping();
    void sendSteps(id, answerSteps(option));
  };

  const send = async () => {
    const text = input.trim();
    if (text === '' || sendingNow.current) return;
    sendingNow.current = true;
    setSending(true);
    setInput('');
    showTyping();
    const current = shownPrompt.current;
    const position = freeTextPosition(current);
    try {
      if (current && position >= 0) {
        lastAnswered.current = current.id;
        lastSeen.current = null;
        showPrompt(null);
        await sendSteps(id, freeTextSteps(position, text));
        return;
      }
      if (lineCount.current === 0 && !watchdog.current) {
        watchdog.current = setTimeout(() => {
          watchdog.current = null;
          if (outputSeen.current && lineCount.current === 0) setBanner(true);
        }, 15000);
      }
      const before = lineCount.current;
      await sendSteps(id, messageSteps(text));
      setTimeout(() => {
        // Never a blind Enter while a prompt is on the screen: it would
        // answer a question the user has not seen.
        if (wantsExtraEnter(before, lineCount.current, readScreenPrompt(reader.current()) !== null)) {
          agentInput(id, '\r').catch(() => {});
        }
      }, 1500);
    } finally {
      sendingNow.current = false;
      setSending(false);
    }
  };

  const matches = dismissed ? [] : slashMatches(input, commands);
  const menuOpen = matches.length > 0;
  const take = (command: SlashCommand) => {
    setInput(`${command.name} `);
    setDismissed(true);
    inputBox.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (menuOpen) {
      if (event.key === 'ArrowDown') { event.preventDefault(); setHighlight((n) => Math.min(n + 1, matches.length - 1)); return; }
      if (event.key === 'ArrowUp') { event.preventDefault(); setHighlight((n) => Math.max(n - 1, 0)); return; }
      if (event.key === 'Enter' || event.key === 'Tab') {
        event.preventDefault();
        const chosen = matches[Math.min(highlight, matches.length - 1)];
        if (chosen) take(chosen);
        return;
      }
      if (event.key === 'Escape') { event.preventDefault(); setDismissed(true); return; }
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };
  const onInput = (text: string) => {
    setInput(text);
    setDismissed(false);
    setHighlight(0);
  };
  useEffect(() => {
    const box = inputBox.current;
    if (!box) return;
    box.style.height = 'auto';
    box.style.height = `${Math.min(box.scrollHeight, 200)}px`;
  }, [input]);

  const freeText = prompt ? prompt.options.some(isFreeTextOption) : false;
  const placeholder = dragOver ? t('chat.dropHere')
    : freeText ? t('chat.answerPlaceholder') : t('chat.messagePlaceholder');

  return (
    <div className="sc">
      {banner ? (
        <div className="sc-banner" role="alert">
          <span>{t('chat.rawBanner')}</span>
          <button type="button" className="btn" onClick={onOpenTerminal}>{t('chat.switchToTerminal')}</button>
        </div>
      ) : null}
      <div className="sc-scroll" ref={scroller}>
        {!banner && groups.length === 0 ? <div className="sc-ready">{t('chat.ready')}</div> : null}
        {groups.map((group) => <Group key={group.kind === 'turn' ? `t:${group.turnId}` : group.id} group={group}
                                      cwd={cwd} times={times} />)}
        {!ended ? (
          status ? (
            <div className="sc-status" role="status"><span className="sc-spin">↻</span> {t(status.key, status.args)}</div>
          ) : activity ? (
            <div className="sc-activity" aria-label={t('chat.working')}>
              <span className="sc-spin">✷</span> {`${activity.label ?? t('chat.activityDefault')}…`}
              <span className="sc-act-meta">{`${activity.seconds}s`}</span>
              {activity.tokens ? <span className="sc-act-meta">{t('chat.tokens', { tokens: activity.tokens })}</span> : null}
              {activity.thoughtFor !== undefined
                ? <span className="sc-act-meta">{t('chat.thought', { s: activity.thoughtFor })}</span> : null}
            </div>
          ) : typing ? (
            <div className="sc-typing" aria-label={t('chat.working')}><i /><i /><i /></div>
          ) : null
        ) : null}
        {prompt ? <PromptCard prompt={prompt} onAnswer={answer} onOwnAnswer={() => inputBox.current?.focus()} /> : null}
        {ended && (groups.length > 0 || banner) ? <div className="sc-ended">{t('chat.ended')}</div> : null}
      </div>
      {menuOpen ? (
        <div className="sc-slash" role="listbox">
          {matches.map((command, i) => (
            <div key={command.name} role="option" aria-selected={i === highlight}
                 className={i === highlight ? 'sc-slash-item on' : 'sc-slash-item'}
                 onMouseEnter={() => setHighlight(i)}
                 onMouseDown={(event) => { event.preventDefault(); take(command); }}>
              <span className="sc-slash-name">{command.name}</span>
              <span className="sc-slash-desc">{command.description}</span>
            </div>
          ))}
        </div>
      ) : null}
      <form className={dragOver ? 'sc-input sc-input-drop' : 'sc-input'}
            onSubmit={(event) => { event.preventDefault(); void send(); }}>
        {refusedDrop !== null ? (
          <div className="sc-drop-refused" role="alert">{t('chat.dropRefused', { names: refusedDrop })}</div>
        ) : null}
        <textarea ref={inputBox} rows={1} value={input} placeholder={placeholder}
                  onChange={(event) => onInput(event.target.value)} onKeyDown={onKeyDown} />
        <div className="sc-input-row">
          <button type="button" className="sc-attach" title={t('chat.attach')} onClick={() => void pickFiles()}>+</button>
          <span className="sc-hint">{t('chat.inputHint')}</span>
          <button type="submit" className="sc-send btn-primary" title={t('chat.sendTitle')}
                  disabled={input.trim() === '' || sending}>↑</button>
        </div>
      </form>
    </div>
  );
}

function Group({ group, cwd, times }: { group: ChatGroup; cwd: string | null; times: Map<string, number> }) {
  if (group.kind === 'user') {
    return <div className="sc-row sc-user"><div className="sc-bubble">{group.text}</div></div>;
  }
  if (group.kind === 'file') return <FileCard path={group.path} cwd={cwd} />;
  return <TurnBlock group={group} cwd={cwd} seconds={turnSeconds(group.work, times)} />;
}

function TurnBlock({ group, cwd, seconds }: {
  group: Extract<ChatGroup, { kind: 'turn' }>; cwd: string | null; seconds: number | null;
}) {
  const { t } = useI18n();
  const work = group.work.filter((item) => item.kind !== 'tool' || !item.edit);
  const edits = group.work.filter((item): item is Extract<typeof item, { kind: 'tool' }> =>
    item.kind === 'tool' && item.edit !== undefined);
  const steps = work.filter((item) => item.kind === 'tool').length;
  return (
    <div className="sc-row sc-assistant">
      <div className="sc-turn">
        {work.length > 0 ? (
          <details className="sc-work">
            <summary>
              <span className="sc-chev">›</span>
              {seconds !== null && seconds > 0 ? t('chat.workedFor', { s: seconds }) : t('chat.worked')}
              {steps > 0 ? <span className="sc-steps">{t('chat.steps', { count: steps })}</span> : null}
            </summary>
            {work.map((item) => {
              if (item.kind === 'tool') {
                const verb = (KNOWN_TOOLS as readonly string[]).includes(item.tool) ? t(`chat.tool.${item.tool}`) : item.tool;
                const mark = item.status === 'ok' ? '✓' : item.status === 'error' ? '✕' : '…';
                return (
                  <div key={item.id} className="sc-tool">
                    <span>{verb}</span>{item.detail ? <code>{item.detail}</code> : null}<span className="sc-mark">{mark}</span>
                  </div>
                );
              }
              if (item.kind === 'result') {
                return (
                  <div key={item.id} className={item.ok ? 'sc-result' : 'sc-result sc-result-err'}>
                    {`${item.ok ? '✓' : '✕'} ${resultSummary(item.summary)}`}
                  </div>
                );
              }
              return <div key={item.id} className="sc-think">{item.text}</div>;
            })}
          </details>
        ) : null}
        {edits.map((item) => (
          <div key={item.id} className="sc-edit">
            <div className="sc-edit-head">{lastComponent(item.edit!.file) || 'plik'}</div>
            {item.edit!.hunks.map((hunk, i) => <DiffView key={i} rows={lineDiff(hunk.old, hunk.new)} />)}
          </div>
        ))}
        {group.texts.map((item) => <MarkdownText key={item.id} text={item.text} cwd={cwd} />)}
      </div>
    </div>
  );
}

// An answer's Markdown: its relative links name files from the agent's
// folder and open in the file view.
function MarkdownText({ text, cwd }: { text: string; cwd: string | null }) {
  const html = useMemo(() => renderMarkdown(withoutHtmlComments(text))
    .replace(/<table>/g, '<div class="sc-tablewrap"><table>').replace(/<\/table>/g, '</table></div>'), [text]);
  const onClick = (event: MouseEvent<HTMLDivElement>) =>
    followLink(event, cwd ? cwd.replace(/\/+$/, '') : null,
               { openFile: requestOpenFile, openExternal: (url) => void openUrl(url).catch(() => {}) });
  return <div className="sc-md" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}

export function DiffView({ rows }: { rows: DiffRow[] }) {
  return (
    <div className="diff">
      {rows.map((row, i) => (
        <div key={i} className={`dl dl-${row.type}`}>
          {`${row.type === 'add' ? '+' : row.type === 'del' ? '−' : ' '} ${row.text}`}
        </div>
      ))}
    </div>
  );
}

function FileCard({ path, cwd }: { path: string; cwd: string | null }) {
  const { t } = useI18n();
  const name = lastComponent(path) || path;
  const type = fileType(name);
  return (
    <div className="sc-file">
      <span className="sc-file-icon" aria-hidden="true">▤</span>
      <span className="sc-file-name" title={path}>{name}</span>
      <span className="sc-file-type">{'key' in type ? t(type.key) : type.text}</span>
      <button type="button" className="btn" onClick={() => { openExternal(filePath(cwd, path)).catch(() => {}); }}>
        {t('common.open')}
      </button>
    </div>
  );
}

function PromptCard({ prompt, onAnswer, onOwnAnswer }: {
  prompt: ScreenPrompt; onAnswer: (option: { key: string; label: string }) => void; onOwnAnswer: () => void;
}) {
  const { t } = useI18n();
  const freeText = prompt.options.some(isFreeTextOption);
  const shown = prompt.options.filter((option) => !isFreeTextOption(option) && !isChatAboutOption(option));
  const column = freeText || shown.some((option) => option.desc);
  return (
    <div className="sc-decision" role="group" aria-label={t('chat.decision')}>
      <div className="sc-decision-head"><span aria-hidden="true">✷</span> {prompt.promptText || t('chat.asksPermission')}</div>
      {prompt.preview ? (
        <div className="sc-decision-diff">
          {prompt.preview.map((line, i) => {
            const mark = /^\s*\d+\s([+-])/.exec(line)?.[1];
            return <div key={i} className={`dl ${mark === '+' ? 'dl-add' : mark === '-' ? 'dl-del' : 'dl-ctx'}`}>{line}</div>;
          })}
        </div>
      ) : null}
      <div className={column ? 'sc-decision-opts sc-decision-opts-col' : 'sc-decision-opts'}>
        {shown.map((option, i) => {
          const label = optionText(option.label);
          const text = label.key ? t(label.key) : label.text;
          return (
            <button key={option.key} type="button" className={!column && i === 0 ? 'btn-primary' : 'btn'}
                    onClick={() => onAnswer(option)}>
              {column ? <span className="sc-key">{option.key}</span> : null}
              <span className="sc-opt-text">{text}</span>
              {option.desc ? <span className="sc-opt-desc">{option.desc}</span> : null}
            </button>
          );
        })}
        {freeText ? (
          <button type="button" className="btn sc-decision-type" onClick={onOwnAnswer}>
            <span className="sc-key">…</span>
            <span className="sc-opt-text">{t('chat.ownAnswer')}</span>
            <span className="sc-opt-desc">{t('chat.inFieldBelow')}</span>
          </button>
        ) : null}
      </div>
    </div>
  );
}
