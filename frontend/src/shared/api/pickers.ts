// The system's folder dialog.
//
//   pick_folder     -> the chosen folder's path, or null when cancelled;
//                      "channel closed" when the dialog ended without an answer
//   pick_workspace  -> the chosen folder's path, now the workspace
//                      ("workspace-changed" follows), or null when cancelled;
//                      "not_a_folder", the configuration's save error, or the
//                      dialog's errors as above

import { invokeCommand } from '../ipc';

export const pickFolder = () => invokeCommand<string | null>('pick_folder');
export const pickWorkspace = () => invokeCommand<string | null>('pick_workspace');
