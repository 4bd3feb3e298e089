// The editor page's assistant on the portal, sent by the back end (the page
// never holds the desktop token).
//
//   editor_assistant_chat { requestId, request }   -> StreamEnd, when the
//       stream is over; meanwhile "editor-assistant:<requestId>" events
//       carry the answer's "data: " lines ({lines}), the last one {end}.
//       A new chat of the same window cancels the one before.
//       "invalid_input" for a bad request id.
//   editor_assistant_cancel { requestId }          -> whether it ran
//   editor_assistant_provide_document { conversationId, blocks } -> null;
//       "Unauthorized" without a token, the portal client's error texts.

import { invokeCommand } from '../ipc';
import type { StreamEndPayload } from '../ipc/event_names';

export interface ChatHistoryEntry {
  role: 'user' | 'assistant';
  content: string;
}

export interface EditorChatRequest {
  message: string;
  messages: ChatHistoryEntry[];
  conversation_id: string;
  collection_id: string;
  model_tier: string;
}

export interface DocumentBlock {
  index: number;
  text: string;
}

export const editorAssistantChat = (requestId: string, request: EditorChatRequest) =>
  invokeCommand<StreamEndPayload>('editor_assistant_chat', { requestId, request });
export const editorAssistantCancel = (requestId: string) =>
  invokeCommand<boolean>('editor_assistant_cancel', { requestId });
export const editorAssistantProvideDocument = (conversationId: string, blocks: DocumentBlock[]) =>
  invokeCommand<null>('editor_assistant_provide_document', { conversationId, blocks });
