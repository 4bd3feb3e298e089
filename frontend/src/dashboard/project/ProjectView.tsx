// The dashboard page of one project: its head (title, the agent, a decision
// request, status and actions) over one of its sections: the overview
// (Overview.tsx), its files (FilesSection.tsx) or its activity
// (ActivitySection.tsx). The state and calls are useProjectView's.

import { ChevronDown, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { type ProjectView as Detail, getIdentity, promoteFact } from '../../shared/api';
import { Button, LoadFailed, Pill, type PillTone } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { PROJECT_STATUS, type ProjectStatus } from '../../shared/labels';
import { AskDecisionDialog } from '../portal/AskDecisionDialog';
import type { ProjectSection } from '../shell/views';
import { ActivitySection } from './ActivitySection';
import { AddTaskDialog } from './AddTaskDialog';
import { FilesSection } from './FilesSection';
import { Overview } from './Overview';
import { PmLine, ShareRow, SharingDialogs, WhoBox } from './Sharing';
import { useProjectFacts } from './useProjectFacts';
import { useProjectSharing } from './useProjectSharing';
import { useProjectView } from './useProjectView';
import { shownError } from '../../shared/ipc';
import { reportError } from '../../shared/notices';

export interface ProjectViewProps {
  path: string;
  section: ProjectSection;
  query: string;
  highlightTask?: string;
  refreshToken: number;
  onOpenFile: (path: string) => void;
  onOpenReview?: (path: string) => void;
  onOpenInbox: () => void;
  onRunAgent: (folder: string, label?: string) => void;
  onDeleted: () => void;
}

const STATUS_TONE: Record<string, PillTone> = {
  'b-blue': 'info',
  'b-green': 'ok',
  'b-amber': 'warn',
  'b-gray': 'neutral',
};

function StatusPill({ status }: { status: string | null }) {
  const badge = status ? PROJECT_STATUS[status as ProjectStatus] : undefined;
  return (
    <Pill tone={STATUS_TONE[badge?.cls ?? 'b-gray']} className="pv-status-pill">
      {badge?.label ?? status ?? '—'}
    </Pill>
  );
}

export function ProjectView(props: ProjectViewProps) {
  const { t } = useI18n();
  const project = useProjectView(props.path, props.refreshToken);
  if (project.load.state === 'failed') {
    return (
      <div className="pv">
        <LoadFailed title={t('projectView.loadFailed')} error={project.load.error} onRetry={project.load.retry} />
      </div>
    );
  }
  if (!project.detail) return <div className="pv-loading muted">{t('projectView.loading')}</div>;
  return <LoadedProject {...props} project={project} detail={project.detail} />;
}

function LoadedProject(props: ProjectViewProps & { project: ReturnType<typeof useProjectView>; detail: Detail }) {
  const { t } = useI18n();
  const { project, detail } = props;
  const { folder, name } = project;
  const [adding, setAdding] = useState<{ link: string | null } | null>(null);
  const [asking, setAsking] = useState<{ me: number | null } | null>(null);
  const sharing = useProjectSharing(detail, folder, project.again, props.onDeleted);
  const { facts, returned } = useProjectFacts(
    sharing.live,
    detail.meta.cloud_id,
    detail.meta.team_id,
    props.path,
    `${props.refreshToken}:${project.loads}`,
  );
  const plan = sharing.identity ? (sharing.identity.teams?.length ? 'org' : 'free') : 'anon';
  const shareFact = async (file: string) => {
    if (!(await confirmDialog(t('projectView.promoteConfirm')).catch(() => false))) return;
    await promoteFact(name, file, null).then(project.again, (error: unknown) =>
      reportError(t('projectView.promoteFailed', { message: shownError(error) })),
    );
  };

  const meta = detail.meta;
  const section = props.section;
  const ask = () =>
    getIdentity().then(
      (id) => setAsking({ me: id?.id ?? null }),
      () => setAsking({ me: null }),
    );

  return (
    <div className="pv" data-section={section}>
      <div className="pv-head">
        <div className="pv-titles">
          <h1>{meta.title || name}</h1>
          {meta.brief || section === 'overview' ? <div className="pv-sub muted">{meta.brief}</div> : null}
        </div>
        <Button variant="primary" icon={Play} onClick={() => props.onRunAgent(folder, name || undefined)}>
          {t('projectView.runAgent')}
        </Button>
        {sharing.live && sharing.identity ? (
          <Button id="pv-ask" onClick={ask}>
            {t('projectView.askDecision')}
          </Button>
        ) : null}
        <StatusPill status={meta.status} />
        <ActionsMenu
          archived={meta.status === 'archived'}
          onArchive={() => void project.toggleArchive()}
          onDelete={() => sharing.setDialog({ kind: 'delete' })}
        />
      </div>
      {section === 'overview' ? <ShareRow sharing={sharing} /> : null}
      {section === 'overview' && sharing.boxOpen ? (
        <WhoBox sharing={sharing} onClose={() => sharing.setBoxOpen(false)} />
      ) : null}
      {section === 'overview' && sharing.live ? <PmLine sharing={sharing} /> : null}
      {section === 'overview' ? (
        <Overview
          path={props.path}
          detail={detail}
          folder={folder}
          index={project.index}
          indexError={project.indexLoad.error}
          indexLoading={project.indexLoad.state === 'loading'}
          onRetryIndex={project.indexLoad.retry}
          roots={project.roots}
          rootsError={project.rootsError}
          highlightTask={props.highlightTask}
          act={project.act}
          onOpenFile={props.onOpenFile}
          onOpenInbox={props.onOpenInbox}
          onReload={project.again}
          onReadRoots={project.readRoots}
          onAddTask={(link) => setAdding({ link })}
          facts={facts}
          returned={returned}
          plan={plan}
          onShareFact={(file) => void shareFact(file)}
        />
      ) : section === 'files' ? (
        <FilesSection
          detail={detail}
          folder={folder}
          query={props.query}
          onOpenFile={props.onOpenFile}
          onOpenReview={props.onOpenReview}
          onReload={project.again}
        />
      ) : (
        <ActivitySection
          detail={detail}
          path={props.path}
          folder={folder}
          refreshToken={props.refreshToken}
          decisions={meta.cloud_id !== null && sharing.state === 'active' && !meta.no_access}
          facts={facts}
          onOpenFile={props.onOpenFile}
          onOpenInbox={props.onOpenInbox}
        />
      )}
      {asking && meta.cloud_id ? (
        <AskDecisionDialog
          cloudId={meta.cloud_id}
          project={meta.title || name}
          me={asking.me}
          onClose={() => setAsking(null)}
        />
      ) : null}
      <SharingDialogs sharing={sharing} name={meta.title || name} />
      {adding ? (
        <AddTaskDialog
          folder={folder}
          columns={detail.tasks.columns.map((column) => column.title)}
          link={adding.link}
          onClose={() => setAdding(null)}
          onAdded={() => {
            setAdding(null);
            project.again();
          }}
        />
      ) : null}
    </div>
  );
}

// The project's menu of rarer actions: archive or take out of the archive,
// and delete.
function ActionsMenu({
  archived,
  onArchive,
  onDelete,
}: {
  archived: boolean;
  onArchive: () => void;
  onDelete: () => void;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const close = () => setOpen(false);
    // Escape closes the menu and gives the focus back to its button.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setOpen(false);
      toggle.current?.focus();
    };
    window.addEventListener('mousedown', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div className="pv-menu" onMouseDown={(event) => event.stopPropagation()}>
      <Button ref={toggle} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((shown) => !shown)}>
        {t('projectView.actions')} <ChevronDown size={14} aria-hidden="true" />
      </Button>
      {open ? (
        <div className="menu" role="menu">
          <Button
            variant="plain"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              onArchive();
            }}
          >
            {archived ? t('projectView.unarchive') : t('projectView.archive')}
          </Button>
          <Button
            variant="plain"
            role="menuitem"
            className="danger"
            onClick={() => {
              setOpen(false);
              onDelete();
            }}
          >
            {t('projectView.deleteProject')}
          </Button>
        </div>
      ) : null}
    </div>
  );
}
