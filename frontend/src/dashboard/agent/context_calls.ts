// The session context commands the panel calls, by the names and shapes of
// their wrappers:
//
//   session_context { sessionId, cwd }      -> SessionContextView
//   session_task_add { cwd, text }          -> TaskReceipt
//   session_task_undo { cwd, column, line } -> null
//
// They stand here until the commands are registered; then these three move
// to shared/api/session_context.ts with the commands and this file goes.

import { invokeCommand } from '../../shared/ipc';
import type { SessionContextView, TaskReceipt } from './context_rules';

export const sessionContext = (sessionId: string, cwd: string | null) =>
  invokeCommand<SessionContextView>('session_context', { sessionId, cwd });
export const sessionTaskAdd = (cwd: string, text: string) =>
  invokeCommand<TaskReceipt>('session_task_add', { cwd, text });
export const sessionTaskUndo = (cwd: string, column: string, line: string) =>
  invokeCommand<null>('session_task_undo', { cwd, column, line });
