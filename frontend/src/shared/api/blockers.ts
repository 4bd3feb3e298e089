// The known blockers of a project's _project.md.
//
//   append_project_blocker { project, text } -> BlockerReceipt
//   undo_project_blocker { receipt }         -> null

import { invokeCommand } from '../ipc';

export interface BlockerReceipt {
  project: string;
  line: string;
  created: boolean;
  newline_added: boolean;
}

export const appendProjectBlocker = (project: string, text: string) =>
  invokeCommand<BlockerReceipt>('append_project_blocker', { project, text });
export const undoProjectBlocker = (receipt: BlockerReceipt) => invokeCommand<null>('undo_project_blocker', { receipt });
