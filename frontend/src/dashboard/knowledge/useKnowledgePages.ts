// The state of the pages view: the page chosen, the open report form, and
// the report marks of this computer (one per page version and paragraph).

import { useCallback, useEffect, useState } from 'react';

import { type DesktopPage, type LocalPages, type PageParagraph, pageFeedback } from '../../shared/api/knowledge_pages';
import { StorageKeys, readStorage, useI18n, writeStorage } from '../../shared/core';
import { errorText } from '../../shared/ipc';
import { type ReportKind, pageReportErrorText, reportComment } from './rules';

export interface KnowledgePagesState {
  page: DesktopPage | null;
  choose: (pageId: number) => void;
  reporting: string | null;
  openReport: (anchor: string | null) => void;
  isReported: (anchor: string) => boolean;
  report: (paragraph: PageParagraph, kind: ReportKind, comment: string) => Promise<string | null>;
}

export function useKnowledgePages(collectionId: number, pages: LocalPages | null): KnowledgePagesState {
  const { t } = useI18n();
  const [chosen, setChosen] = useState<number | null>(null);
  const [reporting, setReporting] = useState<string | null>(null);
  const [reported, setReported] = useState<ReadonlySet<string>>(new Set());

  const list = pages?.pages ?? [];
  const page = list.find((entry) => entry.id === chosen) ?? list[0] ?? null;
  const pageId = page?.id ?? null;
  const version = page?.version.number ?? null;

  // A form belongs to one version of one page.
  useEffect(() => setReporting(null), [pageId, version]);

  const key = useCallback(
    (anchor: string) => StorageKeys.pageReport(pageId ?? 0, version ?? 0, anchor),
    [pageId, version],
  );
  const isReported = useCallback(
    (anchor: string) => reported.has(key(anchor)) || readStorage(key(anchor)) === '1',
    [key, reported],
  );

  const report = useCallback(
    async (paragraph: PageParagraph, kind: ReportKind, comment: string) => {
      if (pageId === null || version === null) return null;
      try {
        await pageFeedback({
          collectionId,
          pageId,
          version,
          paragraphIndex: paragraph.index,
          anchor: paragraph.anchor,
          kind,
          comment: reportComment(comment),
        });
        writeStorage(key(paragraph.anchor), '1');
        setReported((marks) => new Set(marks).add(key(paragraph.anchor)));
        setReporting(null);
        return null;
      } catch (failure) {
        const error = errorText(failure);
        const text = pageReportErrorText(error);
        if (text.key === 'know.reportError.other') console.warn(`[knowledge] page feedback: ${error}`);
        return t(text.key);
      }
    },
    [collectionId, key, pageId, t, version],
  );

  return { page, choose: setChosen, reporting, openReport: setReporting, isReported, report };
}
