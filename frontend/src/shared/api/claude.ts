// Claude itself: the file chat (one question, one answer) and the pinned
// Claude Code runtime. `ensure_claude_runtime` reports its download as
// `claude-runtime-progress` events.
//
//   agent_chat { filePath, message, sessionId } -> { reply, sessionId }
//   claude_runtime_status                       -> ClaudeRuntimeStatus
//   ensure_claude_runtime                       -> ClaudeRuntimeStatus

import { invokeCommand } from '../ipc';

export interface AgentChatAnswer {
  reply: string;
  sessionId: string;
}

export interface ClaudeRuntimeStatus {
  path: string;
  pinned: boolean;
  version: string | null;
}

export const agentChat = (filePath: string, message: string, sessionId?: string | null) =>
  invokeCommand<AgentChatAnswer>('agent_chat', { filePath, message, sessionId: sessionId ?? null });
export const claudeRuntimeStatus = () => invokeCommand<ClaudeRuntimeStatus>('claude_runtime_status');
export const ensureClaudeRuntime = () => invokeCommand<ClaudeRuntimeStatus>('ensure_claude_runtime');
