// Journal proposals of memory distillation: one pending proposal per ended
// claude session, accepted (as edited) into the workspace's journal.md,
// rejected, or undone while the decision is less than a day old. Every
// decision and undo, and every proposal a distillation writes, is followed
// by `memory-proposals-changed` (no payload); an undo also by `files-changed`.
//
//   list_memory_proposals                    -> JournalProposal[] (newest first)
//   apply_memory_proposal { sessionId, decision } -> string (journal.md's path)
//   reject_memory_proposal { sessionId }     -> null
//   undo_memory_proposal { sessionId }       -> null

import { invokeCommand } from '../ipc';

export interface JournalProposal {
  session_id: string;
  project: string | null;
  cwd: string;
  created_at: number;
  date: string;
  title: string;
  topics: string[];
  decisions: string[];
  artifacts: string[];
  status: 'completed' | 'in-progress' | string;
  body: string;
}

export const listMemoryProposals = () => invokeCommand<JournalProposal[]>('list_memory_proposals');
export const applyMemoryProposal = (sessionId: string, decision: JournalProposal) =>
  invokeCommand<string>('apply_memory_proposal', { sessionId, decision });
export const rejectMemoryProposal = (sessionId: string) => invokeCommand<null>('reject_memory_proposal', { sessionId });
export const undoMemoryProposal = (sessionId: string) => invokeCommand<null>('undo_memory_proposal', { sessionId });
