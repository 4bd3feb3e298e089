// The Workspace tab: the view of the moment (CurrentView) inside the frame
// of side bar, top bar and context panel. Its history, data and flows are
// useViewHistory's and useWorkspaceTab's.

import { ChevronLeft, PanelRightOpen, Search } from 'lucide-react';
import { Suspense, lazy, useEffect, useState } from 'react';

import { Button, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import type { AgentAskItem } from '../shell/agent_ask';
import { breadcrumbs } from '../shell/views';
import { ContextPanel } from './ContextPanel';
import { CreateDialog } from './CreateDialog';
import { CurrentView } from './CurrentView';
import { ReviewView } from '../review/ReviewView';
import { Sidebar } from './Sidebar';
import { useViewHistory, useWorkspaceTab } from './useWorkspaceTab';

export interface WorkspaceTabProps {
  root: string;
  refreshToken: number;
  onChangeWorkspace: () => void;
  onOpenAgent: (cwd: string, label?: string) => void;
  onOpenKnowledge: (collectionPath: string, name: string) => void;
  inboxOpenToken: number;
  todayOpenToken: number;
  agentAsks: AgentAskItem[];
  onFocusTab: (id: string) => void;
}

// The editor and its code-editor component load when first opened.
const EditView = lazy(() => import('../document-editor/EditView').then((module) => ({ default: module.EditView })));

export function WorkspaceTab(props: WorkspaceTabProps) {
  const { t } = useI18n();
  const { root, refreshToken } = props;
  const { view, canBack, navigate, back } = useViewHistory(props.inboxOpenToken, props.todayOpenToken);
  const tab = useWorkspaceTab(root, refreshToken, view, navigate);
  const [query, setQuery] = useState('');
  // The file-name filter belongs to one project's files: leaving them clears
  // it, so no later visit opens on a list that looks empty.
  const filtered = view.kind === 'project' && view.section === 'files' ? view.path : null;
  useEffect(() => setQuery(''), [filtered]);

  if (view.kind === 'edit') {
    return (
      <Suspense fallback={<div className="muted">{t('common.loading')}</div>}>
        <EditView key={view.path} path={view.path} identity={tab.identity} onClose={back} />
      </Suspense>
    );
  }
  if (view.kind === 'review') {
    return (
      <ReviewView
        key={view.path}
        path={view.path}
        identity={tab.identity}
        agentAsks={props.agentAsks}
        refreshToken={refreshToken}
        onBack={back}
        onEdit={(path) => navigate({ kind: 'edit', path })}
        onFocusTab={props.onFocusTab}
      />
    );
  }

  const crumbs = breadcrumbs(view);
  const onFiles = view.kind === 'project' && view.section === 'files';
  const managerRequests = (tab.managerData?.requestsToMe ?? []).filter((r) => r.status === 'open').length;
  return (
    <div className={tab.ctxOpen ? 'app' : 'app no-ctx'}>
      <Sidebar
        view={view}
        manager={tab.manager}
        managerRequests={managerRequests}
        folders={tab.folders}
        foldersError={tab.foldersError}
        onRetryFolders={() => void tab.readFolders()}
        current={tab.project}
        openTasks={tab.openTasks}
        inboxWork={tab.inboxWork}
        remote={tab.remote}
        remoteError={tab.remoteError}
        onRetryRemote={() => void tab.readRemote()}
        collections={tab.collections}
        collectionsError={tab.collectionsError}
        onRetryCollections={() => void tab.readCollections()}
        identity={tab.identity}
        adopting={tab.adopting}
        onNavigate={navigate}
        onAdopt={tab.adopt}
        onNew={() => tab.setCreating(true)}
        onChangeWorkspace={props.onChangeWorkspace}
        onOpenKnowledge={props.onOpenKnowledge}
      />
      <main className="main">
        <div className="topbar">
          {canBack ? (
            <Button variant="quiet" className="back" icon={ChevronLeft} label={t('nav.back')} onClick={back} />
          ) : null}
          <div className="bcrumb">
            {crumbs.map((crumb, index) => (
              <span key={index}>
                {index > 0 ? <span className="sep">/</span> : null}
                {index === crumbs.length - 1 ? <b>{crumb}</b> : crumb}
              </span>
            ))}
          </div>
          <div className="topbar-fill" />
          {onFiles ? (
            <span className="search-box">
              <Search size={14} aria-hidden="true" />
              <TextField
                className="search"
                placeholder={t('nav.search')}
                aria-label={t('nav.search')}
                value={query}
                onChange={(event) => setQuery(event.target.value)}
              />
            </span>
          ) : null}
          {!tab.ctxOpen ? (
            <Button
              variant="quiet"
              className="ctx-open"
              icon={PanelRightOpen}
              label={t('nav.showContext')}
              onClick={() => tab.setCtx(true)}
            />
          ) : null}
        </div>
        <div className="view-area">
          <CurrentView
            view={view}
            root={root}
            onChangeWorkspace={props.onChangeWorkspace}
            refreshToken={refreshToken}
            query={query}
            tab={tab}
            navigate={navigate}
            back={back}
            agentAsks={props.agentAsks}
            onOpenAgent={props.onOpenAgent}
            onOpenKnowledge={props.onOpenKnowledge}
            onFocusTab={props.onFocusTab}
          />
        </div>
      </main>
      {tab.ctxOpen ? (
        <ContextPanel
          view={view}
          report={tab.report}
          reportError={tab.analysisError}
          onRetryReport={() => void tab.readReport()}
          recent={tab.recent}
          pins={tab.pins}
          dead={tab.dead}
          pinMsg={tab.pinMsg}
          root={root}
          projectPath={tab.project?.path ?? null}
          onOpenFile={tab.openFile}
          onTogglePin={tab.onTogglePin}
          onAsk={(cwd) => props.onOpenAgent(cwd)}
          onCollapse={() => tab.setCtx(false)}
        />
      ) : null}
      {tab.creating ? <CreateDialog onClose={() => tab.setCreating(false)} onCreate={tab.create} /> : null}
    </div>
  );
}
