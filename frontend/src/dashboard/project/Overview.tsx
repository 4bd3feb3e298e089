// A project's overview: its cards from milestones to the TASKS.md board.

import type { IndexStatus, LinkedRoot, ProjectView as Detail } from '../../shared/api';
import { Board } from './Board';
import { projectIsEmpty } from './BootstrapCard';
import {
  BoardHead,
  CurationCard,
  HealthCallout,
  KnowledgeCards,
  MilestonesCard,
  OrphansCallout,
  SourcesCard,
  StatsLine,
  StatusCard,
} from './OverviewCards';
import type { ProjectFacts } from './useProjectFacts';
import type { ProjectAct } from './useProjectView';

export interface OverviewProps {
  path: string;
  detail: Detail;
  folder: string;
  index: IndexStatus | null;
  // Why the index status could not be read (null: it was).
  indexError: unknown;
  indexLoading?: boolean;
  onRetryIndex: () => void;
  roots: LinkedRoot[];
  rootsError?: unknown;
  highlightTask?: string;
  act: ProjectAct;
  onOpenFile: (path: string) => void;
  onOpenInbox: () => void;
  onReload: () => void;
  onReadRoots: () => Promise<unknown>;
  onAddTask: (link: string | null) => void;
  facts: ProjectFacts;
  returned: number;
  plan: string;
  onShareFact: (file: string) => void;
}

export function Overview(props: OverviewProps) {
  const { detail, folder, onOpenFile } = props;
  const empty = projectIsEmpty(detail.tasks, detail.files);
  return (
    <div className="pv-overview">
      <MilestonesCard detail={detail} path={props.path} onOpenFile={onOpenFile} />
      {/* The share row, the people in the project and its manager line
          belong to the team features and take their place here. */}
      <CurationCard
        detail={detail}
        folder={folder}
        roots={props.roots}
        rootsError={props.rootsError}
        empty={empty}
        act={props.act}
        onReadRoots={props.onReadRoots}
        onOpenInbox={props.onOpenInbox}
      />
      <HealthCallout detail={detail} folder={folder} onReload={props.onReload} />
      <OrphansCallout detail={detail} folder={folder} onOpenFile={onOpenFile} onAddTask={props.onAddTask} />
      <KnowledgeCards
        detail={detail}
        folder={folder}
        facts={props.facts}
        returned={props.returned}
        plan={props.plan}
        onOpenFile={onOpenFile}
        onOpenInbox={props.onOpenInbox}
        onShare={props.onShareFact}
      />
      <StatsLine detail={detail} />
      <StatusCard detail={detail} onOpenFile={onOpenFile} />
      <SourcesCard
        folder={folder}
        index={props.index}
        indexError={props.indexError}
        indexLoading={props.indexLoading}
        onRetryIndex={props.onRetryIndex}
        onOpenFile={onOpenFile}
      />
      <BoardHead onAddTask={props.onAddTask} />
      <Board
        detail={detail}
        folder={folder}
        highlight={props.highlightTask}
        onOpenFile={onOpenFile}
        onReload={props.onReload}
      />
    </div>
  );
}
