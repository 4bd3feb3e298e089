// The knowledge pages mirrored by the sync, and reports on their paragraphs.
//
//   knowledge_pages { collectionId }        -> LocalPages, or null for a
//                                              collection not enabled or not
//                                              fetched yet
//   page_feedback { collectionId, pageId,   -> the portal's answer; "Stale"
//     version, paragraphIndex, anchor,         (the page shown is no longer
//     kind, comment? }                         the local one), "Invalid:type",
//                                              "Unauthorized", portal errors

import { invokeCommand } from '../ipc';

export interface PageCardRef {
  knowledgeId: string;
  title: string;
  type: string;
}

export interface PageParagraph {
  index: number;
  anchor: string;
  heading: string | null;
  text: string;
  linking: boolean;
  cards: PageCardRef[];
}

export interface DesktopPage {
  id: number;
  number: number;
  title: string;
  slug: string;
  state: string;
  version: { number: number; acceptedAt: string | null; acceptedBy: string | null };
  paragraphs: PageParagraph[];
  markdown?: string;
  file?: string;
}

export interface LocalPages {
  collectionId: number;
  collectionName: string;
  teamId: number | null;
  fetchedAt: number;
  pages: DesktopPage[];
}

export type FeedbackKind = 'missing' | 'incorrect' | 'outdated';

export interface PageFeedback {
  collectionId: number;
  pageId: number;
  version: number;
  paragraphIndex: number;
  anchor: string;
  kind: FeedbackKind;
  comment?: string | null;
}

export const knowledgePages = (collectionId: number) =>
  invokeCommand<LocalPages | null>('knowledge_pages', { collectionId });
export const pageFeedback = (report: PageFeedback) =>
  invokeCommand<unknown>('page_feedback', { ...report, comment: report.comment ?? null });
