// The agent tab: the agent bar, the project status strip and the body, a
// terminal (always running, shown in the raw view) with, for claude, the
// simplified chat and its context panel over it. Also the body of a tab
// restored asleep.

import type { Terminal } from '@xterm/xterm';
import { ChevronRight, MessageSquare, Moon, PanelRight, RotateCcw, SquareTerminal } from 'lucide-react';
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { agentKnowledge, lastSession, projectDetail, transcriptLast, type ProjectView } from '../../shared/api';
import { Button, Icon, SegmentedSwitch } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { SessionEventPrefix, listen, sessionEvent } from '../../shared/ipc';
import { requestOpenFile } from '../../shared/links';
import { InlineMarkdown } from '../shell/InlineMarkdown';
import { plainLine } from '../shell/links';
import { useFactScorer } from './fact_scorer';
import { SessionContextPanel } from './SessionContextPanel';
import { readScreenAsk } from './screen';
import {
  type AgentView,
  contextShown,
  firstWithMore,
  folderName,
  liveRows,
  resolveSessionId,
  statusOpen,
  storeAgentView,
  storeContextShown,
  storeStatusOpen,
  storedAgentView,
  visibleRows,
} from './session';
import { parseTranscriptItems } from './transcript';
import './agent.css';

// The terminal (xterm.js) loads with the first agent tab, not with the page.
const KNOWLEDGE_CHECK_MS = 1500;

const AgentTerminal = lazy(() => import('./AgentTerminal').then((module) => ({ default: module.AgentTerminal })));
// So does the chat view, with the markdown renderer.
const SessionChat = lazy(() => import('./SessionChat').then((module) => ({ default: module.SessionChat })));

export interface AgentTabProps {
  id: string;
  label?: string;
  cwd?: string;
  tool: string;
  initialSessionId?: string;
  // The agent already runs in the back end (a reloaded page): attach to it.
  attach?: boolean;
  active: boolean;
  refreshToken: number;
  onSession: (id: string, sessionId: string) => void;
  // This tab took over the running agent of the tab `from`.
  onTakeOver: (id: string, from: string) => void;
  onAsk: (id: string, prompt: string | null) => void;
  onOpenInbox: () => void;
}

export function AgentTab(props: AgentTabProps) {
  const { id, label, cwd, tool, initialSessionId, attach, active, refreshToken } = props;
  const { t } = useI18n();
  const [restart, setRestart] = useState(0);
  const [sessionId, setSessionId] = useState('');
  const [view, setView] = useState<AgentView>(() => storedAgentView(tool));
  const [showContext, setShowContext] = useState(contextShown);
  const [detail, setDetail] = useState<ProjectView | null>(null);
  // Whether the agent was started with the portal's knowledge tools.
  const [knowledge, setKnowledge] = useState(false);
  const scorer = useFactScorer();
  const terminal = useRef<Terminal | null>(null);
  const callbacks = useRef(props);
  callbacks.current = props;

  const codex = tool === 'codex';
  const shownView: AgentView = codex ? 'raw' : view;

  // 1. The session id; a late answer for older inputs is dropped.
  const initial = useRef(initialSessionId);
  useEffect(() => {
    let current = true;
    setSessionId('');
    void resolveSessionId({ restart, tool, cwd, initialSessionId: initial.current }, lastSession).then((sid) => {
      if (!current) return;
      setSessionId(sid);
      if (tool === 'claude') callbacks.current.onSession(id, sid);
    });
    return () => {
      current = false;
    };
  }, [restart, id, cwd, tool]);

  // 3. The knowledge badge check, 1,500 ms after the session id is known.
  useEffect(() => {
    setKnowledge(false);
    if (tool !== 'claude' || !sessionId) return undefined;
    let current = true;
    const wait = setTimeout(() => {
      agentKnowledge(id).then(
        (answer) => {
          if (current) setKnowledge(answer.attached === true);
        },
        () => {
          if (current) setKnowledge(false);
        },
      );
    }, KNOWLEDGE_CHECK_MS);
    return () => {
      current = false;
      clearTimeout(wait);
    };
  }, [id, tool, restart, sessionId]);

  // Whether the agent ended and printed nothing since, for the chat view:
  // it loads on its own and may come after the end of an agent that ended
  // at once, while this tab listens from before the agent starts.
  const [exited, setExited] = useState(false);
  useEffect(() => {
    const stops = [
      listen(sessionEvent(SessionEventPrefix.AGENT_EXIT, id), () => setExited(true)),
      listen(sessionEvent(SessionEventPrefix.AGENT_OUTPUT, id), () => setExited(false)),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [id]);

  // 4. The project of the folder.
  useEffect(() => {
    if (!cwd) {
      setDetail(null);
      return;
    }
    projectDetail(cwd).then(setDetail, () => setDetail(null));
  }, [cwd, refreshToken]);

  // 7. The ask scan.
  useEffect(() => {
    if (codex) return undefined;
    let stopped = false;
    const report = (prompt: string | null) => callbacks.current.onAsk(id, prompt);
    const tick = setInterval(() => {
      if (stopped) return;
      const prompt = readScreenAsk(liveRows(terminal.current));
      report(prompt ? prompt.promptText || t('agentAsk.summary.decision') : null);
    }, 1000);
    const exit = listen(sessionEvent(SessionEventPrefix.AGENT_EXIT, id), () => {
      stopped = true;
      clearInterval(tick);
      report(null);
    });
    return () => {
      clearInterval(tick);
      void exit.then((unlisten) => unlisten());
      report(null);
    };
  }, [id, codex, restart, t]);

  const readVisible = useCallback(() => visibleRows(terminal.current), []);
  const onReady = useCallback((term: Terminal | null) => {
    terminal.current = term;
  }, []);
  const onTakeOver = useCallback((from: string) => callbacks.current.onTakeOver(id, from), [id]);

  const choose = (next: AgentView) => {
    setView(next);
    storeAgentView(next);
  };
  const toggleContext = () => {
    setShowContext((shown) => {
      storeContextShown(!shown);
      return !shown;
    });
  };

  const badge = knowledge ? (
    <span className="pill pill-ok" title={t('agent.mcpHint')}>
      {t('agent.mcp')}
    </span>
  ) : detail?.meta.sharing === 'team' ? (
    <span className="pill pill-ok" title={t('agent.projectKnowledgeHint')}>
      {t('agent.projectKnowledge')}
    </span>
  ) : (
    <span className="pill" title={t('agent.localOnlyHint')}>
      {t('agent.localOnly')}
    </span>
  );

  return (
    <div className="agent-tab">
      <div className="agent-bar">
        <span>{t('agent.bar')}</span>
        <b>{tool}</b>
        {cwd ? <span className="agent-cwd">{` · ${folderName(cwd)}`}</span> : null}
        {badge}
        <span className="agent-bar-fill" />
        {codex ? (
          <span className="agent-rawonly" title={t('agent.rawOnlyHint')}>
            {t('agent.rawOnly')}
          </span>
        ) : (
          <SegmentedSwitch
            size="sm"
            label={t('agent.viewLabel')}
            value={shownView}
            onChange={choose}
            options={[
              { value: 'simplified', label: t('agent.chat'), icon: MessageSquare },
              { value: 'raw', label: t('agent.terminal'), icon: SquareTerminal },
            ]}
          />
        )}
        {!codex && shownView === 'simplified' ? (
          <Button
            size="sm"
            icon={PanelRight}
            className="agent-ctx-toggle"
            aria-pressed={showContext}
            title={t('agent.contextHint')}
            onClick={toggleContext}
          >
            {showContext ? t('agent.hideContext') : t('agent.showContext')}
          </Button>
        ) : null}
        <Button
          variant="quiet"
          size="sm"
          icon={RotateCcw}
          className="agent-restart"
          onClick={() => setRestart((n) => n + 1)}
        >
          {t('agent.restart')}
        </Button>
      </div>
      {detail && (detail.meta.title || detail.meta.status) ? <AgentStatusStrip detail={detail} /> : null}
      <div className="agent-body">
        {sessionId === '' ? (
          <div className="agent-resuming">{t('agent.resuming')}</div>
        ) : (
          <>
            <div className="agent-layer" style={{ visibility: shownView === 'raw' ? 'visible' : 'hidden' }}>
              <Suspense fallback={null}>
                <AgentTerminal
                  key={`${restart}:${sessionId}`}
                  id={id}
                  tool={tool}
                  cwd={cwd ?? null}
                  sessionId={sessionId}
                  label={label ?? null}
                  attach={attach === true && restart === 0}
                  active={active && shownView === 'raw'}
                  onReady={onReady}
                  onTakeOver={onTakeOver}
                />
              </Suspense>
            </div>
            {!codex ? (
              <div
                className="agent-layer agent-chat-layer"
                style={{ display: shownView === 'simplified' ? 'flex' : 'none' }}
              >
                <Suspense fallback={null}>
                  <SessionChat
                    key={sessionId}
                    id={id}
                    sessionId={sessionId}
                    cwd={cwd ?? null}
                    active={active && shownView === 'simplified'}
                    exited={exited}
                    onOpenTerminal={() => choose('raw')}
                    readScreen={readVisible}
                  />
                </Suspense>
                {showContext ? (
                  <SessionContextPanel
                    sessionId={sessionId}
                    cwd={cwd ?? null}
                    knowledgeAttached={knowledge}
                    active={active && shownView === 'simplified'}
                    refreshToken={refreshToken}
                    onOpenInbox={props.onOpenInbox}
                    scorer={scorer}
                  />
                ) : null}
              </div>
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}

function AgentStatusStrip({ detail }: { detail: ProjectView }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(statusOpen);
  const all = detail.tasks.columns.reduce((n, column) => n + column.tasks.length, 0);
  const done = detail.tasks.columns.reduce((n, column) => n + column.tasks.filter((task) => task.done).length, 0);
  const { changed, attention, next } = detail.status_sections;
  const flip = () =>
    setOpen((value) => {
      storeStatusOpen(!value);
      return !value;
    });
  // STATUS.md lines carry inline Markdown: bold, code and wiki links.
  const list = (lines: string[], numbered: boolean) =>
    lines.length === 0 ? (
      <div className="muted">—</div>
    ) : (
      lines.slice(0, 3).map((line, i) => (
        <div key={i}>
          {numbered ? `${i + 1}. ` : '• '}
          <InlineMarkdown line={line} files={detail.files} onOpenFile={requestOpenFile} />
        </div>
      ))
    );
  const plainAttention = attention.map(plainLine);
  return (
    <div className="agent-status">
      <Button
        variant="plain"
        className="as-line"
        aria-expanded={open}
        title={open ? t('agent.statusCollapse') : t('agent.statusExpand')}
        onClick={flip}
      >
        <Icon icon={ChevronRight} size="sm" className={open ? 'as-chev open' : 'as-chev'} />
        <b>{detail.meta.title || t('common.project')}</b>
        <span className="as-metric">{richCount(t('agent.tasks', { done: '\u0001', all: '\u0002' }), done, all)}</span>
        {detail.filesToReview > 0 ? (
          <span className="as-metric">{t('agent.toReview', { count: detail.filesToReview })}</span>
        ) : null}
        {attention.length > 0 ? (
          <span className="as-attention" title={plainAttention.join('\n')}>
            {firstWithMore(plainAttention)}
          </span>
        ) : null}
      </Button>
      {open ? (
        <div className="as-cols">
          <div>
            <h4>{t('agent.changed')}</h4>
            {list(changed, false)}
          </div>
          <div>
            <h4 className="as-accent">{t('agent.attention')}</h4>
            {list(attention, false)}
          </div>
          <div>
            <h4>{t('agent.next')}</h4>
            {list(next, true)}
          </div>
        </div>
      ) : null}
    </div>
  );
}

// A translated text with two numbers shown bold in the places marked by
// the placeholders \u0001 and \u0002.
function richCount(text: string, first: number, second: number) {
  return (
    text
      // eslint-disable-next-line no-control-regex -- the placeholders are these two control characters
      .split(/(\u0001|\u0002)/)
      .map((part, i) =>
        part === '\u0001' ? <b key={i}>{first}</b> : part === '\u0002' ? <b key={i}>{second}</b> : part,
      )
  );
}

export interface SleepingTabProps {
  label: string;
  tool: string;
  sessionId?: string;
  onResume: () => void;
}

export function SleepingTab({ label, tool, sessionId, onResume }: SleepingTabProps) {
  const { t } = useI18n();
  const [lines, setLines] = useState<string[] | null>(null);
  useEffect(() => {
    let current = true;
    setLines(null);
    if (tool !== 'claude' || !sessionId) return undefined;
    transcriptLast(sessionId).then(
      (got) => {
        if (current) setLines(got);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [tool, sessionId]);
  const messages = useMemo(
    () =>
      (lines ? parseTranscriptItems(lines) : [])
        .filter((item) => item.kind === 'user' || item.kind === 'text')
        .slice(-8),
    [lines],
  );
  return (
    <div className="sleep">
      <div className="sleep-card">
        <Icon icon={Moon} size="lg" className="sleep-icon" />
        <b>{label}</b>
        <p>{tool === 'claude' ? t('agent.sleepingClaude', { tool }) : t('agent.sleeping', { tool })}</p>
        <Button variant="primary" onClick={onResume}>
          {t('agent.resume')}
        </Button>
        {messages.length > 0 ? (
          <div className="sleep-list">
            <h4>{t('agent.lastConversation')}</h4>
            {messages.map((item) => (
              <div key={item.id} className={item.kind === 'user' ? 'sleep-msg me' : 'sleep-msg'}>
                <span className="sleep-who">{item.kind === 'user' ? t('agent.you') : t('agent.agent')}</span>
                <span className="sleep-text">{'text' in item ? item.text : ''}</span>
              </div>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}
