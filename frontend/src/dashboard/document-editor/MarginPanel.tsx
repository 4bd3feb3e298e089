// The margin panel beside the document editor: the header, the summary of
// what is open, one row per paragraph with something to say, the open
// row's detail with its actions or its resolution and Undo. State and
// calls are useMargin's.

import { Button, Pill, cx } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { effectText, formatScore, shareLabel } from '../shell/plan';
import { PILL_TONE, candidateLine, headerTexts, phaseText, resolutionText, rowLook, summaryChips } from './margin_look';
import { type MarginRow, authorHandle, citationOf } from './margin_rules';
import type { MarginState } from './useMargin';

export interface MarginPanelProps {
  margin: MarginState;
  selected: number | null;
  onSelect: (n: number | null) => void;
}

export function MarginPanel({ margin, selected, onSelect }: MarginPanelProps) {
  const { t } = useI18n();
  const head = headerTexts(margin.mode, margin.plan);
  const chips = summaryChips(margin.rows);
  return (
    <aside className="mg" aria-label={head.eyebrow}>
      <div className="mg-h">
        <div className="eyebrow">{head.eyebrow}</div>
        <h3>{head.title}</h3>
        <p className="muted">{head.desc}</p>
      </div>
      {chips.length > 0 ? (
        <div className="mg-sum">
          <span>{t('marginView.summary')}</span>
          {chips.map((chip) => (
            <Pill key={chip.kind} tone={PILL_TONE[chip.tone]}>
              {chip.text}
            </Pill>
          ))}
        </div>
      ) : null}
      {margin.assessing && margin.pending > 0 ? (
        <p className="mg-pending muted">{t('marginView.pending', { count: margin.pending })}</p>
      ) : null}
      {margin.error ? (
        <p className="mg-err" role="alert">
          {margin.error}
        </p>
      ) : null}
      <div className="mg-rows">
        {margin.rows.map((row) => (
          <MarginRowView
            key={`${row.n}:${row.hash ?? ''}`}
            row={row}
            margin={margin}
            open={row.n === selected}
            onToggle={() => onSelect(row.n === selected ? null : row.n)}
          />
        ))}
      </div>
      {margin.plan === 'anon' ? (
        <div className="mg-anon">
          <p>{t('marginView.anon')}</p>
          <Button variant="primary" onClick={margin.signIn}>
            {t('marginView.signUp')}
          </Button>
        </div>
      ) : null}
    </aside>
  );
}

interface RowProps {
  row: MarginRow;
  margin: MarginState;
  open: boolean;
  onToggle: () => void;
}

function MarginRowView({ row, margin, open, onToggle }: RowProps) {
  const look = rowLook(row, margin.plan);
  return (
    <div className={cx('mg-row', `mg-${look.tone}`, open && 'open')} data-n={row.n}>
      <Button variant="plain" className="mg-row-h" aria-expanded={open} onClick={onToggle}>
        {/* The row before the first edit stands for no paragraph yet: its
            number is only named in its text ("a new one would be ¶5"). */}
        {row.hash === null ? null : <span className="mg-n">¶{row.n}</span>}
        <Pill tone={PILL_TONE[look.tone]}>{look.pill}</Pill>
        <span className="mg-title">{look.title}</span>
      </Button>
      {open ? <RowDetail row={row} margin={margin} /> : null}
    </div>
  );
}

function RowDetail({ row, margin }: { row: MarginRow; margin: MarginState }) {
  const { t, locale } = useI18n();
  const { item, res } = row;
  if (!item)
    return (
      <div className="mg-detail">
        <p className="muted">{phaseText(row, margin.plan)}</p>
      </div>
    );
  const cand = 'cand' in item ? item.cand : null;
  const confidence = 'confidence' in item ? formatScore(item.confidence, locale) : '';
  const block = margin.blockOf(row);
  const shared = margin.context?.shared ?? false;
  const act = (action: Parameters<MarginState['act']>[1]) => () => void margin.act(row, action);
  const done = resolutionText(row, margin.plan);
  return (
    <div className="mg-detail">
      {cand ? (
        <div className="mg-cand">
          <div className="eyebrow">
            {cand.kind === 'card'
              ? t('margin.candCard', { id: cand.id, source: cand.source })
              : t('margin.candNote', { source: cand.source })}
          </div>
          <b>{cand.title?.trim() || cand.text}</b>
          {cand.title?.trim() && cand.title.trim() !== cand.text ? <p>{cand.text}</p> : null}
          <div className="mg-meta muted">{candidateLine(cand, locale)}</div>
        </div>
      ) : null}
      {item.kind === 'conflict' ? (
        <p>
          {t('marginView.why', { text: t('marginView.whyConflict') })} {t('marginView.confConflict', { confidence })}
        </p>
      ) : null}
      {item.kind === 'note' ? (
        <p>
          {t('marginView.noteDiffers')}
          {margin.canAsk(item) ? ` ${t('marginView.noteAsk')}` : ''}
        </p>
      ) : null}
      {item.kind === 'unchecked' ? <p>{t('marginView.unchecked')}</p> : null}
      {item.kind === 'fact' ? (
        <>
          <p>{t('marginView.factProposal')}</p>
          <blockquote className="mg-quote">{item.statement}</blockquote>
          <p className="muted">{t('marginView.factSource')}</p>
        </>
      ) : null}
      {item.kind === 'task' ? <blockquote className="mg-quote">{item.text}</blockquote> : null}
      {item.kind === 'opinion' ? <p className="muted">{t('marginView.opinion')}</p> : null}
      {res ? (
        <p className="mg-res">
          {done}
          {res.kind !== 'sent' ? (
            <Button
              variant="quiet"
              size="sm"
              className="mg-undo"
              disabled={margin.busy}
              onClick={() => void margin.undo(row)}
            >
              {t('common.undo')}
            </Button>
          ) : null}
        </p>
      ) : block ? (
        <div className="mg-acts">
          {item.kind === 'conflict' && cand ? (
            <>
              <p className="muted">
                {t('marginView.fixHint')}
                {cand.collectionId !== null ? t('marginView.fixHintSent') : ''}
              </p>
              <Button size="sm" variant="primary" disabled={margin.busy} onClick={act('fix')}>
                {t('marginView.fixCard')}
              </Button>
              <Button
                size="sm"
                disabled={margin.busy || (cand.collectionId === null && !margin.context?.project)}
                title={t(
                  cand.collectionId !== null
                    ? 'marginView.reportSentTitle'
                    : shared
                      ? 'marginView.reportSharedTitle'
                      : 'marginView.reportLocalTitle',
                )}
                onClick={act('report')}
              >
                {t('marginView.report')}
              </Button>
              <Button size="sm" variant="quiet" disabled={margin.busy} onClick={act('keep')}>
                {t('marginView.keep')}
              </Button>
            </>
          ) : null}
          {item.kind === 'note' && cand ? (
            <>
              <Button size="sm" variant="primary" disabled={margin.busy} onClick={act('fix')}>
                {t('marginView.fixNote')}
              </Button>
              {margin.canAsk(item) ? (
                <>
                  <Button size="sm" disabled={margin.busy} onClick={act('ask')}>
                    {t('marginView.ask')}
                  </Button>
                  <span className="muted">
                    {t('margin.resolution.asked', { who: authorHandle(cand.author ?? '') })}
                  </span>
                </>
              ) : null}
            </>
          ) : null}
          {item.kind === 'agrees' && cand ? (
            block.text.includes(citationOf(cand)) ? (
              <p className="muted">{t('marginView.citeIn')}</p>
            ) : (
              <>
                <Button size="sm" disabled={margin.busy} onClick={act('cite')}>
                  {t('marginView.cite', { id: cand.id })}
                </Button>
                <span className="muted">{t('marginView.citeEffect')}</span>
              </>
            )
          ) : null}
          {item.kind === 'fact' ? (
            margin.context?.project ? (
              <>
                <Button
                  size="sm"
                  variant="primary"
                  disabled={margin.busy}
                  title={effectText('share', margin.plan, shared)}
                  onClick={act('share')}
                >
                  {shareLabel(margin.plan)}
                </Button>
                {margin.plan !== 'anon' ? (
                  <Button size="sm" disabled={margin.busy} onClick={act('keepMine')}>
                    {t('marginView.keepMine')}
                  </Button>
                ) : null}
                <span className="muted">{t('marginView.shareEffect', { n: row.n })}</span>
              </>
            ) : (
              <p className="muted">{t('marginView.notInProject')}</p>
            )
          ) : null}
          {item.kind === 'task' ? (
            margin.context?.hasTasks ? (
              <>
                <p className="muted">
                  {t('marginView.taskAsk', { where: t(shared ? 'marginView.taskShared' : 'marginView.taskLocal') })}
                </p>
                <Button size="sm" variant="primary" disabled={margin.busy} onClick={act('addTask')}>
                  {t('marginView.addTask')}
                </Button>
              </>
            ) : (
              <p className="muted">{t('marginView.noTasks')}</p>
            )
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
