import { TasksView } from '../lists/TasksView';
import { ProjectView } from '../project/ProjectView';
import { TodayView } from '../today/TodayView';

export function WorkspaceTab() {
  return <><TodayView root="/w" wide={false} /><TasksView files={[]} /><ProjectView /></>;
}
