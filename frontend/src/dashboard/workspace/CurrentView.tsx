// The view of the moment in the Workspace tab, by its route. The editor
// and the file view (with the Markdown renderer) load when first opened,
// which the first view never needs.

import { Suspense, lazy } from 'react';

import { useI18n } from '../../shared/core';
import type { AgentAskItem } from '../shell/agent_ask';
import { TODAY, type View } from '../shell/views';
import { FolderView } from '../document/FolderView';
import { InboxView } from '../inbox/InboxView';
import { FrictionView } from '../lists/FrictionView';
import { HistoryView } from '../lists/HistoryView';
import { TasksView } from '../lists/TasksView';
import { GlimpseView } from '../portal/GlimpseView';
import { ManagerToday, ReportsView } from '../portal/ReportsView';
import { ProjectView } from '../project/ProjectView';
import { SettingsView } from '../settings-view/SettingsView';
import type { TodayItem } from '../today/today';
import { TodayView } from '../today/TodayView';
import { NotBuilt } from './NotBuilt';
import { accountPlan } from '../knowledge/rules';
import type { useWorkspaceTab } from './useWorkspaceTab';

const FileView = lazy(() => import('../document/FileView').then((module) => ({ default: module.FileView })));

export interface CurrentViewProps {
  view: View;
  root: string;
  refreshToken: number;
  query: string;
  tab: ReturnType<typeof useWorkspaceTab>;
  navigate: (next: View) => void;
  back: () => void;
  agentAsks: AgentAskItem[];
  onOpenAgent: (cwd: string, label?: string) => void;
  onOpenKnowledge: (collectionPath: string, name: string) => void;
  onFocusTab: (id: string) => void;
  onChangeWorkspace: () => void;
}

export function CurrentView(props: CurrentViewProps) {
  const { t } = useI18n();
  const { view, root, refreshToken, query, navigate, back } = props;
  const { openFile, identity, collections, folders, report, inboxWork, manager, managerData, setCreating } = props.tab;
  switch (view.kind) {
    case 'project':
      return (
        <ProjectView
          key={view.path}
          path={view.path}
          section={view.section ?? 'overview'}
          query={query}
          highlightTask={view.highlightTask}
          refreshToken={refreshToken}
          onOpenFile={openFile}
          onOpenReview={(path) => navigate({ kind: 'review', path })}
          onOpenInbox={() => navigate({ kind: 'inbox' })}
          onRunAgent={(folder, label) => props.onOpenAgent(folder, label)}
          onDeleted={() => navigate(TODAY)}
        />
      );
    case 'file':
      return (
        <Suspense fallback={<div className="muted">{t('common.loading')}</div>}>
          <FileView
            key={view.path}
            path={view.path}
            identity={identity}
            refreshToken={refreshToken}
            onBack={back}
            onEdit={(path) => navigate({ kind: 'edit', path })}
            onReview={(path) => navigate({ kind: 'review', path })}
            onOpenFile={openFile}
            projectPath={props.tab.project?.path ?? null}
          />
        </Suspense>
      );
    case 'folder':
      return (
        <FolderView
          root={root}
          path={view.path}
          refreshToken={refreshToken}
          onOpen={(path, kind) => (kind === 'file' ? openFile(path) : navigate({ kind: 'folder', path }))}
          onNew={() => setCreating(true)}
        />
      );
    case 'tasks':
      return (
        <TasksView
          refreshToken={refreshToken}
          onOpenFile={openFile}
          onOpenInbox={() => navigate({ kind: 'inbox' })}
          onOpenProject={(path, task) => navigate({ kind: 'project', path, highlightTask: task })}
        />
      );
    case 'history':
      return <HistoryView refreshToken={refreshToken} onOpenFile={openFile} />;
    case 'friction':
      return <FrictionView refreshToken={refreshToken} />;
    case 'inbox':
      return (
        <InboxView
          refreshToken={refreshToken}
          plan={accountPlan(identity, collections)}
          focus={view.focus}
          onOpenFile={openFile}
          onOpenHistory={() => navigate({ kind: 'history' })}
        />
      );
    case 'today':
      return (
        <TodayView
          root={root}
          refreshToken={refreshToken}
          inboxCount={inboxWork}
          identity={identity}
          knowledge={collections}
          lint={report.lint}
          lintError={props.tab.analysisError}
          onRetryLint={() => void props.tab.readReport()}
          agentAsks={props.agentAsks as TodayItem[]}
          folders={folders}
          managerWaiting={
            manager && managerData ? (managerData.requestsToMe ?? []).filter((r) => r.status === 'open').length : 0
          }
          manager={
            manager && managerData ? (
              <ManagerToday overview={managerData} onOpenReports={(focus) => navigate({ kind: 'reports', focus })} />
            ) : undefined
          }
          nav={{
            openFile,
            openReview: (path) => navigate({ kind: 'review', path }),
            openProject: (path) => navigate({ kind: 'project', path }),
            openTask: (path, task) => navigate({ kind: 'project', path, highlightTask: task }),
            openInbox: () => navigate({ kind: 'inbox' }),
            openFacts: () => navigate({ kind: 'inbox', focus: 'facts' }),
            openAgent: (folder, label) => props.onOpenAgent(folder, label),
            focusAgentTab: props.onFocusTab,
            openKnowledge: props.onOpenKnowledge,
            openSettings: () => navigate({ kind: 'settings' }),
          }}
        />
      );
    case 'settings':
      return (
        <SettingsView
          root={root}
          onChangeWorkspace={props.onChangeWorkspace}
          onKnowledgeChanged={() => void props.tab.readCollections()}
          onOpenProjectFiles={(path) => navigate({ kind: 'project', path, section: 'files' })}
        />
      );
    case 'glimpse':
      return <GlimpseView key={String(view.cloudId)} cloudId={Number(view.cloudId)} name={view.name} onBack={back} />;
    case 'reports':
      return (
        <ReportsView
          refreshToken={refreshToken}
          focus={view.focus}
          onOpenProject={(cloudId, name) => {
            const local = folders.find((folder) => folder.isProject && folder.cloud_id === cloudId);
            navigate(
              local ? { kind: 'project', path: `${local.path}/_project.md` } : { kind: 'glimpse', cloudId, name },
            );
          }}
        />
      );
    default:
      return <NotBuilt view={view} />;
  }
}
