// Questions to the team's knowledge assistant and feedback on its answers.
//
//   knowledge_ask { collectionId, query,     -> AskAnswer (desktop route) or
//     history }                                 OlderAskAnswer; "empty_question",
//                                               "Unauthorized", portal errors
//   knowledge_rate_answer { collectionId,    -> null; rates the message up
//     messageId }
//   knowledge_report_answer { collectionId,  -> the report's id; "Invalid:type",
//     messageId?, conversationId?, question,    "Invalid:question", portal
//     answer, cardIds, kind, comment?,          errors, "API error: no id"
//     confidence? }

import { invokeCommand } from '../ipc';

export interface AnswerSource {
  document: string | null;
  id: string | null;
  pages: number[];
  title: string | null;
}

export interface AskAnswer {
  answer: string;
  cardIds: string[];
  citations: AnswerSource[];
  conversationId: string | null;
  didKnow: boolean | null;
  message: string | null;
  messageId: number | null;
  minScore: number | null;
}

export interface OlderAskAnswer {
  answer: string;
  citations: AnswerSource[];
  message: string | null;
}

export interface AnswerReport {
  collectionId: number;
  messageId?: number | null;
  conversationId?: string | null;
  question: string;
  answer: string;
  cardIds: string[];
  kind: 'missing' | 'incorrect' | 'outdated';
  comment?: string | null;
  confidence?: number | null;
}

export const knowledgeAsk = (collectionId: number, query: string, history: [string, string][]) =>
  invokeCommand<AskAnswer | OlderAskAnswer>('knowledge_ask', { collectionId, query, history });
export const knowledgeRateAnswer = (collectionId: number, messageId: number) =>
  invokeCommand<null>('knowledge_rate_answer', { collectionId, messageId });
export const knowledgeReportAnswer = (report: AnswerReport) =>
  invokeCommand<number>('knowledge_report_answer', {
    ...report,
    messageId: report.messageId ?? null,
    conversationId: report.conversationId ?? null,
    comment: report.comment ?? null,
    confidence: report.confidence ?? null,
  });
