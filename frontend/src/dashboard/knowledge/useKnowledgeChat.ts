// The chat of a knowledge tab: the messages (restored from this computer's
// storage and written back after every change), the question being asked,
// the retries of a paused assistant, and rating and reporting answers.

import { useCallback, useEffect, useRef, useState } from 'react';

import { knowledgeAsk, knowledgeRateAnswer, knowledgeReportAnswer } from '../../shared/api/knowledge_questions';
import { StorageKeys, readStorageJson, removeStorage, useI18n, writeStorageJson } from '../../shared/core';
import { errorText } from '../../shared/ipc';
import {
  type ChatMessage,
  type ReportKind,
  askErrorText,
  canRate,
  chatFromStore,
  chatToStore,
  historyPairs,
  pauseClock,
  pausedRetry,
  reportComment,
} from './rules';

export interface KnowledgeChat {
  messages: KeyedMessage[];
  input: string;
  setInput: (text: string) => void;
  waiting: boolean;
  ask: () => void;
  clear: () => void;
  rate: (uid: number) => Promise<string | null>;
  report: (uid: number, kind: ReportKind, comment: string) => Promise<string | null>;
}

// A message with the tab's own key of it (not stored).
export type KeyedMessage = ChatMessage & { uid: number };
type Keyed = KeyedMessage;

const isPlaceholder = (m: ChatMessage) => m.role === 'assistant' && m.text === '' && m.paused === true;

export function useKnowledgeChat(collectionId: number | null, backendProfile: string | null): KnowledgeChat {
  const { t } = useI18n();
  const [messages, setMessages] = useState<Keyed[]>([]);
  const [input, setInput] = useState('');
  const [waiting, setWaiting] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const nextUid = useRef(1);
  const profile = useRef(backendProfile);
  profile.current = backendProfile;

  // The stored chat of the collection, read once it is known.
  useEffect(() => {
    if (collectionId === null) return;
    const stored = chatFromStore(readStorageJson(StorageKeys.knowChat(collectionId)), t('knowView.wasPaused'));
    setMessages(stored.map((message) => ({ ...message, uid: nextUid.current++ })));
  }, [collectionId, t]);

  // Pending retries end with the tab.
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const change = useCallback(
    (update: (list: Keyed[]) => Keyed[]) => {
      setMessages((list) => {
        const next = update(list);
        if (collectionId !== null) {
          const kept = next.filter((m) => !isPlaceholder(m)).map(({ uid: _, ...m }) => m);
          if (kept.length === 0) removeStorage(StorageKeys.knowChat(collectionId));
          else writeStorageJson(StorageKeys.knowChat(collectionId), chatToStore(kept));
        }
        return next;
      });
    },
    [collectionId],
  );

  // Asks a question and puts its answer in the place of the message `uid`.
  const send = useCallback(
    (question: string, history: [string, string][], uid: number, retries: number) => {
      if (collectionId === null) return;
      const place = (message: ChatMessage) =>
        change((list) => list.map((m) => (m.uid === uid ? { ...message, uid } : m)));
      knowledgeAsk(collectionId, question, history)
        .then(
          (answer) => {
            if (answer.answer.trim() !== '') {
              const full = 'messageId' in answer ? answer : null;
              place({
                role: 'assistant',
                text: answer.answer,
                citations: answer.citations,
                question,
                messageId: full?.messageId ?? null,
                conversationId: full?.conversationId ?? null,
                cardIds: full?.cardIds ?? [],
                minScore: full?.minScore ?? null,
              });
            } else {
              place({ role: 'assistant', text: answer.message || t('knowView.noAnswer'), question });
            }
          },
          (failure: unknown) => {
            const error = errorText(failure);
            const retry = pausedRetry(error, retries, Date.now());
            if (retry) {
              const { until } = retry.pause;
              place({
                role: 'assistant',
                question,
                paused: true,
                text: until ? t('know.pausedUntil', { time: pauseClock(until) }) : t('know.paused'),
              });
              const timer = setTimeout(() => {
                timers.current.delete(timer);
                send(question, history, uid, retries + 1);
              }, retry.waitMs);
              timers.current.add(timer);
              return;
            }
            const text = askErrorText(error, profile.current);
            place({ role: 'assistant', question, error: true, text: t(text.key, text.args) });
          },
        )
        .finally(() => setWaiting(false));
    },
    [change, collectionId, t],
  );

  const ask = useCallback(() => {
    const question = input.trim();
    if (question === '' || waiting || collectionId === null) return;
    const history = historyPairs(messages);
    const uid = nextUid.current++;
    change((list) => [
      ...list,
      { role: 'user', text: question, uid: nextUid.current++ },
      { role: 'assistant', text: '', uid, paused: true },
    ]);
    setInput('');
    setWaiting(true);
    send(question, history, uid, 0);
  }, [change, collectionId, input, messages, send, waiting]);

  const clear = useCallback(() => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current.clear();
    change(() => []);
  }, [change]);

  const rate = useCallback(
    async (uid: number): Promise<string | null> => {
      const message = messages.find((m) => m.uid === uid);
      if (!message || !canRate(message) || collectionId === null) return null;
      try {
        await knowledgeRateAnswer(collectionId, message.messageId!);
        change((list) => list.map((m) => (m.uid === uid ? { ...m, rated: 'up' } : m)));
        return null;
      } catch {
        return t('knowView.rateFailed');
      }
    },
    [change, collectionId, messages, t],
  );

  const report = useCallback(
    async (uid: number, kind: ReportKind, comment: string): Promise<string | null> => {
      const message = messages.find((m) => m.uid === uid);
      if (!message || !canRate(message) || collectionId === null) return null;
      try {
        await knowledgeReportAnswer({
          collectionId,
          messageId: message.messageId,
          conversationId: message.conversationId ?? null,
          question: message.question ?? '',
          answer: message.text,
          cardIds: message.cardIds ?? [],
          kind,
          comment: reportComment(comment),
          confidence: message.minScore ?? null,
        });
        change((list) => list.map((m) => (m.uid === uid ? { ...m, rated: 'down' } : m)));
        return null;
      } catch {
        return t('knowView.sendFailed');
      }
    },
    [change, collectionId, messages, t],
  );

  // The placeholder of the answer being waited for is not shown as a message.
  const shown = messages.filter((m) => !isPlaceholder(m));
  return { messages: shown, input, setInput, waiting, ask, clear, rate, report };
}
