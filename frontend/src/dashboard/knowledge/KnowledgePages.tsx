// The pages view of a knowledge tab: the collection's published pages,
// paragraph by paragraph (each the portal's Markdown, shown by the remote
// rules: no raw HTML, web and mail links only, opened by the system) with
// the cards behind each, and a report form per paragraph.

import { Fragment } from 'react';
import { FileText, Flag } from 'lucide-react';

import type { DesktopPage, LocalPages } from '../../shared/api/knowledge_pages';
import type { TeamCollectionView } from '../../shared/api/synced_collections';
import { Button, EmptyState, Pill } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { RemoteMarkdown } from '../../shared/RemoteMarkdown';
import { ReportForm } from './ReportForm';
import { approvalParts } from './rules';
import { useKnowledgePages } from './useKnowledgePages';

export interface KnowledgePagesProps {
  collection: TeamCollectionView;
  pages: LocalPages | null;
  cardIds: ReadonlySet<string>;
  onShowCard: (id: string) => void;
}

export function KnowledgePages({ collection, pages, cardIds, onShowCard }: KnowledgePagesProps) {
  const { t } = useI18n();
  const state = useKnowledgePages(collection.collectionId, pages);
  const list = pages?.pages ?? [];
  if (list.length === 0) return <EmptyState icon={FileText} title={t('knowView.noPages')} />;
  const page = state.page!;
  return (
    <div className={list.length > 1 ? 'kp kp-with-nav' : 'kp'}>
      {list.length > 1 ? (
        <nav className="kp-nav" aria-label={t('knowView.pagesNav')}>
          {list.map((entry) => (
            <Button
              variant="plain"
              key={entry.id}
              className={entry.id === page.id ? 'kp-nav-item on' : 'kp-nav-item'}
              aria-current={entry.id === page.id ? 'page' : undefined}
              onClick={() => state.choose(entry.id)}
            >
              <span className="kp-nav-number">{entry.number}</span>
              <span className="kp-nav-title">{entry.title}</span>
              {entry.state === 'stale' ? <Pill tone="warn">{t('knowView.stale')}</Pill> : null}
            </Button>
          ))}
        </nav>
      ) : null}
      <article className="kp-page">
        <PageHead page={page} collectionName={pages?.collectionName || collection.name} />
        {page.paragraphs
          .slice()
          .sort((a, b) => a.index - b.index)
          .map((paragraph, i, sorted) => {
            const previousHeading =
              sorted
                .slice(0, i)
                .map((p) => p.heading)
                .filter(Boolean)
                .at(-1) ?? null;
            const heading = paragraph.heading && paragraph.heading !== previousHeading ? paragraph.heading : null;
            const reported = state.isReported(paragraph.anchor);
            return (
              <Fragment key={paragraph.index}>
                {heading ? <h2 className="kp-heading">{heading}</h2> : null}
                <section className="kp-para" data-anchor={paragraph.anchor}>
                  <RemoteMarkdown className="kp-para-text md-body" text={paragraph.text} />
                  {paragraph.cards.length > 0 ? (
                    <div className="kp-cards">
                      {paragraph.cards.map((card) =>
                        cardIds.has(card.knowledgeId) ? (
                          <Button
                            variant="plain"
                            key={card.knowledgeId}
                            className="kp-card-link"
                            title={t('knowView.showCard', { title: card.title })}
                            onClick={() => onShowCard(card.knowledgeId)}
                          >
                            {card.title}
                          </Button>
                        ) : (
                          <span key={card.knowledgeId} className="kp-card-label">
                            {card.title}
                          </span>
                        ),
                      )}
                    </div>
                  ) : null}
                  <div className="kp-para-actions">
                    {reported ? (
                      <Pill tone="ok">{t('knowView.reported')}</Pill>
                    ) : (
                      <Button size="sm" variant="quiet" icon={Flag} onClick={() => state.openReport(paragraph.anchor)}>
                        {t('knowView.report')}
                      </Button>
                    )}
                  </div>
                  {state.reporting === paragraph.anchor && !reported ? (
                    <ReportForm
                      target="paragraph"
                      question={t('knowView.paraQuestion')}
                      placeholder={t('knowView.paraPlaceholder')}
                      cardIds={paragraph.cards.map((card) => card.knowledgeId)}
                      onCancel={() => state.openReport(null)}
                      onSend={(kind, comment) => state.report(paragraph, kind, comment)}
                    />
                  ) : null}
                </section>
              </Fragment>
            );
          })}
      </article>
    </div>
  );
}

function PageHead({ page, collectionName }: { page: DesktopPage; collectionName: string }) {
  const { t } = useI18n();
  const approval = approvalParts(page.version.acceptedBy, page.version.acceptedAt);
  return (
    <header className="kp-head">
      <p className="eyebrow">
        {t('know.pageEyebrow', { number: page.number, collection: collectionName, version: page.version.number })}
      </p>
      <h1 className="page-title">{page.title}</h1>
      <div className="kp-head-line">
        {page.state === 'stale' ? (
          <>
            <Pill tone="warn">{t('knowView.stale')}</Pill> <span className="muted">{t('knowView.staleText')}</span>
          </>
        ) : approval ? (
          <Pill tone="ok">{[t('know.accepted'), ...approval].join(' · ')}</Pill>
        ) : null}
        {page.file ? <span className="muted kp-file">{t('knowView.file', { file: page.file })}</span> : null}
      </div>
    </header>
  );
}
