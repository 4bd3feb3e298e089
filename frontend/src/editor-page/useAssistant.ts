// The assistant panel's state and calls for one open file: the messages
// and the conversation history (read from and saved to the chat file
// beside the file), the conversation id, the model tier, the selected
// block range (asked of the editor every 300 ms), and one request at a
// time whose streamed lines arrive as the back end's events.

import { type MutableRefObject, useCallback, useEffect, useRef, useState } from 'react';

import {
  type ChatHistoryEntry,
  type DocumentBlock,
  editorAssistantCancel,
  editorAssistantChat,
  editorAssistantProvideDocument,
} from '../shared/api/editor_assistant';
import { editorChatRead, editorChatWrite } from '../shared/api/editor_history';
import { StorageKeys, readStorage, translate, writeStorage } from '../shared/core';
import { joinInTasks } from '../shared/next_task';
import { SessionEventPrefix, errorText, listen, sessionEvent } from '../shared/ipc';
import type { EditorAssistantPayload } from '../shared/ipc/event_names';
import {
  type BlockRange,
  type ChatMessage,
  type ModelTier,
  NEW_TURN,
  type Turn,
  type TurnOutcome,
  type TurnTexts,
  applyStreamEvent,
  blocksToProvide,
  chatFilePieces,
  endFailure,
  failTurn,
  finishTurn,
  historyToSend,
  modelTierOf,
  parseChatFile,
  parseStreamLine,
  requestMessage,
  sameRange,
  stopTurn,
} from './assistant_rules';
import type { EditProposal } from './edit_proposals';

// What the panel asks of the editor of the open file.
export interface EditorHandle {
  blocks(): DocumentBlock[];
  selectedRange(): BlockRange | null;
  clearSelection(): void;
  accept(): void;
  reject(): void;
}

export interface AssistantFile {
  path: string;
  configIsFile: boolean;
  // The collection's callback id ("" when it has none).
  collectionId: string;
}

export interface AssistantHost {
  file: AssistantFile | null;
  editor: MutableRefObject<EditorHandle | null>;
  // Whether AI edits are shown and wait for accept or reject.
  pending: boolean;
  applyProposal: (edits: EditProposal[]) => void;
}

export const SELECTION_POLL_MS = 300;
export const CHAT_SAVE_MS = 1_000;

const welcome = (): ChatMessage => ({ role: 'ai', text: translate('editor.welcome') });

const turnTexts = (): TurnTexts => ({
  error: (message) => translate('common.error', { message }),
  diffProposed: translate('editor.diffProposed'),
});

interface Running {
  requestId: string;
  turn: Turn;
  stop: () => void;
}

export function useAssistant(host: AssistantHost) {
  const { file } = host;
  const [messages, setMessages] = useState<ChatMessage[]>(() => [welcome()]);
  const [history, setHistory] = useState<ChatHistoryEntry[]>([]);
  const [status, setStatus] = useState('');
  const [streaming, setStreaming] = useState(false);
  const [input, setInput] = useState('');
  const [range, setRange] = useState<BlockRange | null>(null);
  const [tier, setTierState] = useState<ModelTier>(() => modelTierOf(readStorage(StorageKeys.editorModelTier)));
  const conversation = useRef(crypto.randomUUID());
  const running = useRef<Running | null>(null);
  const historyRef = useRef(history);
  historyRef.current = history;
  const hostRef = useRef(host);
  hostRef.current = host;
  const loaded = useRef(false);

  // The chat is kept beside the file by the back end.
  const chatPath = file ? file.path : null;

  // The saved conversation of the file.
  useEffect(() => {
    if (chatPath === null) return;
    let live = true;
    void editorChatRead(chatPath)
      .then(
        (text) => text,
        () => null,
      )
      .then((text) => {
        if (!live) return;
        const saved = parseChatFile(text);
        if (saved) {
          setMessages(saved.messages);
          setHistory(saved.llmHistory);
        }
        loaded.current = true;
      });
    return () => {
      live = false;
    };
  }, [chatPath]);

  // Saving, 1,000 ms after the messages last changed. The file's text is
  // made a few milliseconds at a time, each its own task, and a text of
  // megabytes goes to the back end in parts (shared/core/bridge.ts): the
  // page answers a key meanwhile.
  useEffect(() => {
    if (chatPath === null || messages.length <= 1 || !loaded.current) return;
    let cancelWrite = () => {};
    const timer = setTimeout(() => {
      cancelWrite = joinInTasks(chatFilePieces(messages, historyRef.current), (text) => {
        editorChatWrite(chatPath, text).catch((error) => console.warn('[editor] saving the chat failed', error));
      });
    }, CHAT_SAVE_MS);
    return () => {
      clearTimeout(timer);
      cancelWrite();
    };
  }, [chatPath, messages]);

  // The selected block range, asked every 300 ms.
  useEffect(() => {
    const timer = setInterval(() => {
      const next = hostRef.current.editor.current?.selectedRange() ?? null;
      setRange((last) => (sameRange(last, next) ? last : next));
    }, SELECTION_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  // The reply of the running answer is the last message.
  const showReply = useCallback((text: string) => {
    setMessages((list) => [...list.slice(0, -1), { role: 'ai', text }]);
  }, []);

  const settle = useCallback((outcome: TurnOutcome) => {
    running.current = null;
    setMessages((list) => (outcome.reply ? [...list.slice(0, -1), outcome.reply] : list.slice(0, -1)));
    if (outcome.history) setHistory((list) => [...list, outcome.history!]);
    setStreaming(false);
    setStatus('');
  }, []);

  const onLines = useCallback(
    (run: Running, lines: string[]) => {
      for (const line of lines) {
        const event = parseStreamLine(line);
        if (!event) continue;
        const { turn, effect } = applyStreamEvent(run.turn, event, turnTexts(), translate('editor.fetchingDoc'));
        const shownBefore = run.turn.reply;
        run.turn = turn;
        setStatus(turn.status);
        if (turn.reply !== shownBefore) showReply(turn.reply);
        if (effect?.kind === 'requestDocument') {
          const { editor } = hostRef.current;
          const blocks = blocksToProvide(editor.current?.blocks() ?? [], editor.current?.selectedRange() ?? null);
          editorAssistantProvideDocument(effect.conversationId, blocks).catch((error) =>
            console.warn('[editor] providing the document failed', error),
          );
        } else if (effect?.kind === 'proposal') {
          hostRef.current.applyProposal(effect.edits);
        }
      }
    },
    [showReply],
  );

  const send = useCallback(async () => {
    const text = input.trim();
    const { file: open, editor, pending } = hostRef.current;
    if (text === '' || !open || running.current) return;
    if (pending) editor.current?.reject();
    setInput('');
    if (open.collectionId === '') {
      setMessages((list) => [...list, { role: 'user', text }, { role: 'ai', text: translate('editor.noCollection') }]);
      return;
    }
    const userEntry: ChatHistoryEntry = { role: 'user', content: text };
    const sent = historyToSend([...historyRef.current, userEntry]);
    setHistory((list) => [...list, userEntry]);
    setMessages((list) => [...list, { role: 'user', text }, { role: 'ai', text: '' }]);
    setStreaming(true);
    setStatus('');
    const requestId = crypto.randomUUID();
    let unlisten: (() => void) | null = null;
    const run: Running = {
      requestId,
      turn: NEW_TURN,
      stop: () => {
        unlisten?.();
        void editorAssistantCancel(requestId).catch(() => {});
        settle(stopTurn(run.turn));
      },
    };
    running.current = run;
    const connectionError = (message: string) => translate('editor.connectionError', { message });
    unlisten = await listen(sessionEvent(SessionEventPrefix.EDITOR_ASSISTANT, requestId), (event) => {
      if (running.current !== run) return;
      const payload = event.payload as EditorAssistantPayload;
      if (payload.lines) onLines(run, payload.lines);
      if (!payload.end) return;
      unlisten?.();
      if (payload.end.outcome === 'not_signed_in') {
        settle({ reply: { role: 'ai', text: translate('editor.notSignedIn') }, history: null });
        return;
      }
      const failure = endFailure(payload.end);
      settle(failure === null ? finishTurn(run.turn, turnTexts()) : failTurn(failure, connectionError));
    });
    // Stopped while the listener was being registered.
    if (running.current !== run) {
      unlisten();
      return;
    }
    const message = requestMessage(text, editor.current?.selectedRange() ?? null);
    editorAssistantChat(requestId, {
      message,
      messages: sent,
      conversation_id: conversation.current,
      collection_id: open.collectionId,
      model_tier: tier,
    }).catch((error) => {
      if (running.current !== run) return;
      unlisten?.();
      settle(failTurn(errorText(error), connectionError));
    });
  }, [input, tier, onLines, settle]);

  const stop = useCallback(() => {
    running.current?.stop();
  }, []);

  // Escape stops a streaming answer.
  useEffect(() => {
    if (!streaming) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') stop();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [streaming, stop]);

  // A request still running when the panel goes (another file) is stopped.
  useEffect(
    () => () => {
      running.current?.stop();
    },
    [],
  );

  const clear = useCallback(() => {
    if (running.current) return;
    setMessages([welcome()]);
    setHistory([]);
    conversation.current = crypto.randomUUID();
    if (chatPath !== null) {
      editorChatWrite(chatPath, '').catch((error) => console.warn('[editor] clearing the chat failed', error));
    }
  }, [chatPath]);

  const setTier = useCallback((next: ModelTier) => {
    setTierState(next);
    writeStorage(StorageKeys.editorModelTier, next);
  }, []);

  const accept = useCallback(() => hostRef.current.editor.current?.accept(), []);
  const reject = useCallback(() => hostRef.current.editor.current?.reject(), []);

  const lastDiff = messages.reduce((found, m, i) => (m.hasDiff ? i : found), -1);
  return {
    messages,
    status,
    streaming,
    input,
    setInput,
    range,
    tier,
    setTier,
    send,
    stop,
    clear,
    accept,
    reject,
    lastDiff,
    hasFile: file !== null,
    pending: host.pending,
  };
}

export type Assistant = ReturnType<typeof useAssistant>;
