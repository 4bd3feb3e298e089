// Agent terminals of the agent runtime: one coding agent per terminal tab,
// keyed by the tab's id. Output arrives as `agent-output:<id>` (the bytes,
// delivered to the page as a Uint8Array) and `agent-exit:<id>`; subscribe
// before starting.
//
//   agent_start { id, tool, rows, cols, cwd, sessionId } -> null
//   agent_input { id, data }                             -> null
//   agent_resize { id, rows, cols }                      -> null
//   agent_ack { id, bytes }                              -> null (output parsed)
//   agent_stop { id }                                    -> null
//   agent_status { tool }                                -> AgentStatus

import { invokeCommand } from '../ipc';

import type { AgentTool } from './projects';

export type { AgentTool };

export interface AgentStatus {
  tool: string;
  found: boolean;
  path: string | null;
}

export const agentStart = (
  id: string,
  tool: AgentTool,
  rows: number,
  cols: number,
  cwd?: string | null,
  sessionId?: string | null,
) =>
  invokeCommand<null>('agent_start', {
    id,
    tool,
    rows,
    cols,
    cwd: cwd ?? null,
    sessionId: sessionId ?? null,
  });
export const agentInput = (id: string, data: string) => invokeCommand<null>('agent_input', { id, data });
export const agentResize = (id: string, rows: number, cols: number) =>
  invokeCommand<null>('agent_resize', { id, rows, cols });
export const agentAck = (id: string, bytes: number) => invokeCommand<null>('agent_ack', { id, bytes });
export const agentStop = (id: string) => invokeCommand<null>('agent_stop', { id });
export const agentStatus = (tool: string) => invokeCommand<AgentStatus>('agent_status', { tool });
