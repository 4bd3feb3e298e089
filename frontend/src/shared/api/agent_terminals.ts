// Agent terminals of the agent runtime: one coding agent per terminal tab,
// keyed by the tab's id. Output arrives as `agent-output:<id>` (the bytes,
// delivered to the page as a Uint8Array) and `agent-exit:<id>`; subscribe
// before starting.
//
//   agent_start { id, tool, rows, cols, cwd, sessionId, label } -> AgentStartAnswer
//       (attached: the session's agent already ran under `from` and now
//       runs under `id`; its recent output comes again)
//   agent_list {}                                        -> AgentListing[]
//   agent_attach { id, rows, cols }                      -> null (recent
//       output replayed after a reset, then the live output)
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

export interface AgentStartAnswer {
  attached: boolean;
  from: string | null;
}

// An agent the back end still holds, for a reloaded page.
export interface AgentListing {
  id: string;
  tool: string;
  cwd: string | null;
  sessionId: string | null;
  label: string | null;
  running: boolean;
}

export const agentStart = (
  id: string,
  tool: AgentTool,
  rows: number,
  cols: number,
  cwd?: string | null,
  sessionId?: string | null,
  label?: string | null,
) =>
  invokeCommand<AgentStartAnswer>('agent_start', {
    id,
    tool,
    rows,
    cols,
    cwd: cwd ?? null,
    sessionId: sessionId ?? null,
    label: label ?? null,
  });
export const agentList = () => invokeCommand<AgentListing[]>('agent_list', {});
export const agentAttach = (id: string, rows: number, cols: number) =>
  invokeCommand<null>('agent_attach', { id, rows, cols });
export const agentInput = (id: string, data: string) => invokeCommand<null>('agent_input', { id, data });
export const agentResize = (id: string, rows: number, cols: number) =>
  invokeCommand<null>('agent_resize', { id, rows, cols });
export const agentAck = (id: string, bytes: number) => invokeCommand<null>('agent_ack', { id, bytes });
export const agentStop = (id: string) => invokeCommand<null>('agent_stop', { id });
export const agentStatus = (tool: string) => invokeCommand<AgentStatus>('agent_status', { tool });
