// The dashboard's top level: the workspace screens (loading, onboarding,
// empty workspace) and the tabbed shell with the fixed Workspace tab, the
// agent and knowledge tabs, the capture tab and the review button.

import { CircleCheck, LoaderCircle, Pin, PinOff, Plus, X } from 'lucide-react';
import { type MouseEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import {
  agentList,
  agentStop,
  frictionLastScan,
  getConfig,
  pickWorkspace,
  refreshIdentity,
  scaffoldWorkspace,
  takePendingView,
} from '../shared/api';
import { backgroundOverview } from '../shared/api/background';
import { type InboxCounts, inboxCounts } from '../shared/api/inbox';
import { Button, Icon } from '../shared/controls';
import { applyAppearance, followSystemColourScheme, useI18n } from '../shared/core';
import { shownError, startDragging } from '../shared/ipc';
import { OPEN_FILE_EVENT } from '../shared/links';
import { relativeTime } from '../shared/texts';
import { agentAskItems } from './shell/agent_ask';
import { AutoSync } from './shell/auto_sync';
import { stageText, useRunningBootstrap } from './shell/bootstrap_store';
import { syncAllProjectsOnce } from './shell/crew_sync';
import { useEvents } from './shell/events';
import { readWorkspace, takeFirstWorkspace } from './shell/first_view';
import {
  type Tab,
  TabSequence,
  closeTab,
  newAgentTab,
  openKnowledgeTab,
  reattachTabs,
  restorePinnedTabs,
  savePinnedTabs,
  takeOverTab,
} from './shell/tabs';
import { AgentTab, SleepingTab } from './agent/AgentTab';
import { CaptureDialog } from './inbox/CaptureDialog';
import { inboxWorkCount } from './inbox/work';
import { KnowledgeTab } from './knowledge/KnowledgeTab';
import { useDecisionsToMeCount } from './portal/decision_cache';
import { usePmReportsAwaiting } from './portal/PmReports';
import { WorkspaceTab } from './workspace/WorkspaceTab';
import { reportError } from '../shared/notices';

type Root = undefined | null | string;

export function DashboardApp() {
  const { t } = useI18n();
  const [root, setRoot] = useState<Root>(undefined);
  const [empty, setEmpty] = useState(false);
  const [scaffolding, setScaffolding] = useState(false);
  const [refreshToken, setRefreshToken] = useState(0);

  useEffect(() => {
    applyAppearance();
    return followSystemColourScheme();
  }, []);

  const loadWorkspace = useCallback(async () => {
    const next = await (takeFirstWorkspace() ?? readWorkspace());
    setRoot(next.root);
    setEmpty(next.empty);
  }, []);

  // Before the first paint: the first reads may have answered already.
  useLayoutEffect(() => {
    void loadWorkspace();
  }, [loadWorkspace]);
  useEffect(() => {
    refreshIdentity().catch(() => {});
  }, []);

  useEvents(['files-changed'], () => {
    void loadWorkspace();
    setRefreshToken((n) => n + 1);
  });
  useEvents(['memory-proposals-changed', 'friction-changed', 'curation-changed'], () => setRefreshToken((n) => n + 1));
  useEvents(['auth-success'], () => void refreshIdentity().catch(() => {}));

  const chooseFolder = useCallback(async () => {
    let chosen: string | null;
    try {
      chosen = await pickWorkspace();
    } catch (error) {
      reportError(t('shell.pickFailed', { message: shownError(error) }));
      return;
    }
    if (chosen !== null) await loadWorkspace();
  }, [loadWorkspace, t]);

  const scaffold = async () => {
    setScaffolding(true);
    try {
      await scaffoldWorkspace(['claude', 'codex']);
      await loadWorkspace();
    } catch (error) {
      reportError(t('shell.scaffoldFailed', { message: shownError(error) }));
    } finally {
      setScaffolding(false);
    }
  };

  if (root === undefined) {
    return (
      <div className="onboard">
        <div className="onboard-card">
          <div className="logo-sq">M</div>
          <div>{t('common.loading')}</div>
        </div>
      </div>
    );
  }
  if (root === null) {
    return (
      <div className="onboard">
        <div className="onboard-card">
          <div className="logo-sq">M</div>
          <h2>{t('shell.onboardTitle')}</h2>
          <p>{t('shell.onboardText')}</p>
          <Button variant="primary" onClick={chooseFolder}>
            {t('shell.pickFolder')}
          </Button>
        </div>
      </div>
    );
  }
  if (empty) {
    return (
      <div className="onboard">
        <div className="onboard-card">
          <div className="logo-sq">M</div>
          <h2>{t('shell.emptyTitle')}</h2>
          <code className="onboard-path">{root}</code>
          <p>{t('shell.emptyText')}</p>
          <Button variant="primary" disabled={scaffolding} onClick={scaffold}>
            {scaffolding ? t('shell.scaffolding') : t('shell.scaffold')}
          </Button>
          <Button onClick={chooseFolder}>{t('shell.changeFolder')}</Button>
        </div>
      </div>
    );
  }
  return <Shell key={root} root={root} refreshToken={refreshToken} onChangeWorkspace={chooseFolder} />;
}

interface ShellProps {
  root: string;
  refreshToken: number;
  onChangeWorkspace: () => void;
}

function Shell({ root, refreshToken: outerToken, onChangeWorkspace }: ShellProps) {
  const { t } = useI18n();
  // A captured note raises the views' refresh token.
  const [captures, setCaptures] = useState(0);
  const [capturing, setCapturing] = useState(false);
  const refreshToken = outerToken + captures;
  const seq = useMemo(() => new TabSequence(), []);
  const [tabs, setTabs] = useState<Tab[]>(() => restorePinnedTabs(root, seq));
  const [active, setActive] = useState('dashboard');
  const [asks, setAsks] = useState<Record<string, string>>({});
  const [inboxOpenToken, setInboxOpenToken] = useState(0);
  const [todayOpenToken, setTodayOpenToken] = useState(0);

  useEffect(() => savePinnedTabs(root, tabs), [root, tabs]);
  // Agents outlive a reload of the page (a language switch, a restarted web
  // process): their tabs come back attached to them.
  useEffect(() => {
    let current = true;
    agentList().then(
      (agents) => {
        if (!current || !Array.isArray(agents)) return;
        setTabs((list) => {
          const next = reattachTabs(list, agents);
          for (const id of next.stop) agentStop(id).catch(() => {});
          return next.tabs;
        });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  const takeView = useCallback(async () => {
    let view: string | null;
    try {
      view = await takePendingView();
    } catch {
      return;
    }
    if (!view) return;
    setActive('dashboard');
    if (view === 'inbox') setInboxOpenToken((n) => n + 1);
    else setTodayOpenToken((n) => n + 1);
  }, []);
  useEffect(() => void takeView(), [takeView]);
  // A file opened from an agent tab shows in the Workspace tab.
  useEffect(() => {
    const show = () => setActive('dashboard');
    window.addEventListener(OPEN_FILE_EVENT, show);
    return () => window.removeEventListener(OPEN_FILE_EVENT, show);
  }, []);
  useEvents(['open-view'], () => void takeView());

  const sync = useRef<AutoSync | null>(null);
  useEffect(() => {
    const auto = new AutoSync(root, {
      syncEnabled: async () => (await getConfig()).crew_sync_enabled === true,
      syncAll: syncAllProjectsOnce,
      now: () => Date.now(),
      notify: () => window.dispatchEvent(new Event('crew-status')),
    });
    sync.current = auto;
    auto.start();
    return () => auto.stop();
  }, [root]);
  useEvents(['files-changed'], () => sync.current?.filesChanged());

  const openAgent = (cwd: string, label?: string) => {
    const tab = newAgentTab(seq, cwd, label);
    setTabs((list) => [...list, tab]);
    setActive(tab.id);
  };
  const openKnowledge = (collectionPath: string, name: string) => {
    const next = openKnowledgeTab(tabs, seq, collectionPath, name);
    setTabs(next.tabs);
    setActive(next.active);
  };
  const close = (id: string) => {
    const next = closeTab(tabs, active, id);
    setTabs(next.tabs);
    setActive(next.active);
    setAsks(({ [id]: _dropped, ...rest }) => rest);
  };
  const update = (id: string, change: Partial<Tab>) =>
    setTabs((list) => list.map((tab) => (tab.id === id ? { ...tab, ...change } : tab)));

  const onSession = useCallback(
    (id: string, sessionId: string) =>
      setTabs((list) =>
        list.map((tab) => (tab.id === id && tab.sessionId !== sessionId ? { ...tab, sessionId } : tab)),
      ),
    [],
  );
  const onTakeOver = useCallback((id: string, from: string) => setTabs((list) => takeOverTab(list, id, from)), []);
  const onAsk = useCallback(
    (id: string, prompt: string | null) =>
      setAsks((current) => {
        if (prompt === null) {
          if (!(id in current)) return current;
          const { [id]: _dropped, ...rest } = current;
          return rest;
        }
        return current[id] === prompt ? current : { ...current, [id]: prompt };
      }),
    [],
  );

  const agentAsks = useMemo(() => agentAskItems(tabs, asks), [tabs, asks]);

  const onBarMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('.tab, button, input, a')) return;
    startDragging().catch(() => {});
  };

  return (
    <div className="shell">
      <div className="tabbar" onMouseDown={onBarMouseDown}>
        <div
          className={active === 'dashboard' ? 'tab tab-pin on' : 'tab tab-pin'}
          onClick={() => setActive('dashboard')}
        >
          {t('shell.workspaceTab')}
        </div>
        {tabs.map((tab) => {
          const waiting = asks[tab.id] !== undefined;
          const summary = agentAsks.find((item) => item.target_path === tab.id)?.title_msg.args.summary;
          const title =
            tab.kind === 'knowledge'
              ? t('shell.knowledgeTab', { label: tab.label })
              : waiting
                ? t('shell.askTab', { summary: summary ?? '', prompt: asks[tab.id] ?? '' })
                : tab.cwd || t('shell.agentTab');
          const classes = ['tab', active === tab.id ? 'on' : '', waiting ? 'ag-ask' : ''].filter(Boolean).join(' ');
          return (
            <div key={tab.id} className={classes} title={title} onClick={() => setActive(tab.id)}>
              <span className="tab-label">
                {tab.label}
                {tab.kind === 'agent' && tab.tool && tab.tool !== 'claude' ? ` · ${tab.tool}` : ''}
              </span>
              <Button
                variant="plain"
                className={tab.pinned ? 'tab-pinbtn on' : 'tab-pinbtn'}
                title={tab.pinned ? t('shell.unpin') : t('shell.pin')}
                aria-label={tab.pinned ? t('shell.unpin') : t('shell.pin')}
                aria-pressed={tab.pinned}
                onClick={(event) => {
                  event.stopPropagation();
                  update(tab.id, { pinned: !tab.pinned });
                }}
              >
                <Icon icon={tab.pinned ? Pin : PinOff} size="sm" />
              </Button>
              {waiting ? <span className="sr-only">{t('shell.waitsForYou')}</span> : null}
              <Button
                variant="plain"
                className="tab-x"
                aria-label={t('shell.closeTab')}
                title={t('shell.closeTab')}
                onClick={(event) => {
                  event.stopPropagation();
                  close(tab.id);
                }}
              >
                <Icon icon={X} size="sm" />
              </Button>
            </div>
          );
        })}
        <Button
          variant="plain"
          className="tab tab-capture"
          title={t('shell.capture')}
          onClick={() => setCapturing(true)}
        >
          <Icon icon={Plus} size="sm" /> {t('shell.captureTab')}
        </Button>
        <div className="tabbar-fill" />
        <ReviewButton
          refreshToken={refreshToken}
          onOpen={() => {
            setActive('dashboard');
            setInboxOpenToken((n) => n + 1);
          }}
        />
      </div>
      {capturing ? (
        <CaptureDialog onClose={() => setCapturing(false)} onCaptured={() => setCaptures((n) => n + 1)} />
      ) : null}
      <div className="shell-body">
        <div className="pane" style={{ display: active === 'dashboard' ? 'flex' : 'none' }}>
          <WorkspaceTab
            root={root}
            refreshToken={refreshToken}
            onChangeWorkspace={onChangeWorkspace}
            onOpenAgent={openAgent}
            onOpenKnowledge={openKnowledge}
            inboxOpenToken={inboxOpenToken}
            todayOpenToken={todayOpenToken}
            agentAsks={agentAsks}
            onFocusTab={setActive}
          />
        </div>
        {tabs.map((tab) => (
          <div key={tab.id} className="pane" style={{ display: active === tab.id ? 'flex' : 'none' }}>
            {tab.kind === 'agent' && tab.asleep ? (
              <SleepingTab
                label={tab.label}
                tool={tab.tool ?? 'claude'}
                sessionId={tab.sessionId}
                onResume={() => update(tab.id, { asleep: false })}
              />
            ) : tab.kind === 'agent' ? (
              <AgentTab
                id={tab.id}
                label={tab.label}
                cwd={tab.cwd || undefined}
                tool={tab.tool ?? 'claude'}
                initialSessionId={tab.sessionId}
                attach={tab.attach === true}
                onTakeOver={onTakeOver}
                active={active === tab.id}
                refreshToken={refreshToken}
                onSession={onSession}
                onAsk={onAsk}
                onOpenInbox={() => {
                  setActive('dashboard');
                  setInboxOpenToken((n) => n + 1);
                }}
              />
            ) : (
              <KnowledgeTab collectionPath={tab.collectionPath ?? ''} refreshToken={refreshToken} />
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

function ReviewButton({ refreshToken, onOpen }: { refreshToken: number; onOpen: () => void }) {
  const { t } = useI18n();
  const [counts, setCounts] = useState<InboxCounts | null>(null);
  const work = inboxWorkCount(counts, usePmReportsAwaiting(refreshToken), useDecisionsToMeCount(refreshToken));
  const [lastScan, setLastScan] = useState(0);
  const [digest, setDigest] = useState(false);

  const readCounts = useCallback(() => {
    inboxCounts().then(
      (read) => setCounts(read ?? null),
      // A failed read keeps the counts shown; the Inbox says what failed.
      () => undefined,
    );
  }, []);
  const readScan = useCallback(() => {
    frictionLastScan().then(
      (secs) => setLastScan(typeof secs === 'number' ? secs : 0),
      // Never "never checked" for a time that could not be read.
      () => undefined,
    );
  }, []);
  const readOverview = useCallback(() => {
    backgroundOverview().then(
      (o) => setDigest(o?.status?.digest_running === true),
      () => setDigest(false),
    );
  }, []);

  useEffect(() => {
    readOverview();
    const tick = setInterval(() => {
      readScan();
      readOverview();
    }, 60000);
    return () => clearInterval(tick);
  }, [readOverview, readScan]);
  useEffect(() => {
    readScan();
    readCounts();
  }, [refreshToken, readScan, readCounts]);
  useEvents(['inbox-counts-changed'], readCounts);
  useEvents(['background-changed'], readOverview);

  const bootstrap = useRunningBootstrap();
  const busy = bootstrap
    ? t('shell.bgGenerating', { project: bootstrap[0], step: stageText(bootstrap[1].progress, t) })
    : digest
      ? t('shell.bgDigest')
      : null;
  const text =
    busy ??
    [
      work === 0 ? t('shell.reviewNone') : t('shell.reviewCount', { count: work }),
      lastScan > 0 ? t('shell.checked', { when: relativeTime(lastScan) }) : t('shell.neverChecked'),
    ].join(' · ');
  return (
    <Button variant="plain" className="tab-review" title={busy ?? t('shell.reviewHint')} onClick={onOpen}>
      <Icon icon={busy ? LoaderCircle : CircleCheck} size="sm" className={busy ? 'spin' : undefined} /> {text}
    </Button>
  );
}
