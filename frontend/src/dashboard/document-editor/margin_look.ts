// How the margin reads: a row's pill and title, the resolution sentence,
// the summary chips, the panel's header and the editor bar's chip, in the
// page's language.

import type { KnowledgeCandidate } from '../../shared/api/margin';
import type { KwelStatus } from '../../shared/api/kwel';
import { type Locale, translate } from '../../shared/core';
import { doneEffectText, pillText, shorten } from '../shell/plan';
import {
  type EffectiveMode,
  type MarginRow,
  type Plan,
  QUOTE_MAX,
  type Tone,
  rowTone,
  shortDate,
} from './margin_rules';

export interface RowLook {
  tone: Tone;
  pill: string;
  title: string;
}

const quoted = (cand: KnowledgeCandidate) =>
  translate('common.quote', { text: shorten(cand.title?.trim() || cand.text, QUOTE_MAX) });

export function rowLook(row: MarginRow, plan: Plan): RowLook {
  const tone = rowTone(row);
  const { item, res } = row;
  if (!item) {
    const phase = row.phase ?? 'idle';
    return { tone, pill: translate(`margin.phase.${phase}.pill`), title: translate(`margin.phase.${phase}.title`) };
  }
  switch (item.kind) {
    case 'conflict': {
      let pill = 'margin.conflict.pill';
      if (res?.kind === 'fixed') pill = 'margin.conflict.fixed';
      else if (res?.kind === 'reported')
        pill = res.shared ? 'margin.conflict.reported' : 'margin.conflict.awaitingShare';
      else if (res?.kind === 'sent') pill = 'margin.conflict.reported';
      else if (res?.kind === 'kept') pill = 'margin.conflict.kept';
      return {
        tone,
        pill: translate(pill),
        title: translate('margin.conflict.title', { id: item.cand.id, title: quoted(item.cand) }),
      };
    }
    case 'note': {
      const pill =
        res?.kind === 'fixed' ? 'margin.note.fixed' : res?.kind === 'asked' ? 'margin.note.asked' : 'margin.note.pill';
      const author = item.cand.author?.trim();
      const title = author
        ? translate('margin.note.titleAuthor', { author, source: item.cand.source })
        : translate('margin.note.title');
      return { tone, pill: translate(pill), title };
    }
    case 'agrees':
      return {
        tone,
        pill: translate(res?.kind === 'cited' ? 'margin.agrees.cited' : 'margin.agrees.pill'),
        title: translate('margin.agrees.title'),
      };
    case 'unchecked':
      return { tone, pill: translate('margin.unchecked.pill'), title: translate('margin.unchecked.title') };
    case 'task':
      return {
        tone,
        pill: translate(res?.kind === 'added' ? 'margin.task.added' : 'margin.task.pill'),
        title: translate('margin.task.title'),
      };
    case 'fact': {
      const title =
        plan === 'org'
          ? 'margin.fact.titleOrg'
          : /\d/.test(item.statement)
            ? 'margin.fact.titleNumber'
            : 'margin.fact.title';
      const pill = res?.kind === 'saved' ? pillText(res.decision, plan, res.shared) : translate('margin.fact.pill');
      return { tone, pill, title: translate(title) };
    }
    default:
      return { tone, pill: translate('margin.opinion.pill'), title: translate('margin.opinion.title') };
  }
}

// The detail line of a row without an item.
export function phaseText(row: MarginRow, plan: Plan): string {
  const phase = row.phase ?? 'idle';
  if (phase !== 'idle') return translate(`margin.phaseText.${phase}`);
  return (
    translate('margin.phaseText.idle', { n: row.n }) + (plan === 'org' ? translate('margin.phaseText.idleOrg') : '')
  );
}

export function resolutionText(row: MarginRow, plan: Plan): string | null {
  const { item, res } = row;
  if (!item || !res) return null;
  const id = 'cand' in item ? item.cand.id : '';
  switch (res.kind) {
    case 'fixed':
      return item.kind === 'note'
        ? translate('margin.resolution.fixedNote')
        : translate('margin.resolution.fixedCard', { id });
    case 'cited':
      return translate('margin.resolution.cited', { id });
    case 'reported':
      return translate(res.shared ? 'margin.resolution.reportedShared' : 'margin.resolution.reportedLocal');
    case 'sent':
      return translate('margin.resolution.sent');
    case 'kept':
      return translate('margin.resolution.kept');
    case 'asked':
      return translate('margin.resolution.asked', { who: res.who });
    case 'saved':
      return doneEffectText(res.decision, plan, res.shared);
    case 'added':
      return translate('margin.resolution.added', { line: res.line });
  }
}

// The candidate's provenance line: author, origin and date for a note;
// approval or where the card lives, and its date, for a card.
export function candidateLine(cand: KnowledgeCandidate, locale: Locale): string {
  const parts: string[] = [];
  if (cand.kind === 'note') {
    if (cand.author) parts.push(cand.author);
    if (cand.origin) parts.push(cand.origin);
  } else if (cand.approvedBy) {
    parts.push(translate('margin.approvedBy', { who: cand.approvedBy }));
  } else {
    parts.push(translate(cand.governed ? 'margin.governed' : 'margin.inCorpus'));
  }
  const date = shortDate(cand.date, locale);
  if (date) parts.push(date);
  return parts.join(' · ');
}

export const SUMMARY_ORDER = [
  { kind: 'conflict', tone: 'crit' },
  { kind: 'note', tone: 'acc' },
  { kind: 'fact', tone: 'acc' },
  { kind: 'agrees', tone: 'ok' },
  { kind: 'task', tone: 'warn' },
] as const;

// The counts of unresolved rows per kind, in the summary's order.
export function summaryChips(rows: readonly MarginRow[]): { kind: string; tone: Tone; text: string }[] {
  return SUMMARY_ORDER.flatMap(({ kind, tone }) => {
    const count = rows.filter((row) => !row.res && row.item?.kind === kind).length;
    return count > 0 ? [{ kind, tone, text: translate(`margin.summary.${kind}`, { count }) }] : [];
  });
}

export function headerTexts(mode: EffectiveMode, plan: Plan): { eyebrow: string; title: string; desc: string } {
  const eyebrow = translate(plan === 'org' ? 'margin.header.eyebrowOrg' : 'margin.header.eyebrow');
  if (mode.mode === 'agent') {
    return { eyebrow, title: translate('margin.header.titleAgent'), desc: translate('margin.header.descAgent') };
  }
  if (mode.mode === 'off') {
    return { eyebrow, title: translate('margin.header.titleOff'), desc: translate('margin.header.descOff') };
  }
  const desc =
    plan === 'org'
      ? 'margin.header.descOrg'
      : plan === 'free'
        ? 'margin.header.descFree'
        : 'margin.header.descPersonal';
  return { eyebrow, title: translate('margin.header.titleKwel'), desc: translate(desc) };
}

export function chipText(mode: EffectiveMode, status: Pick<KwelStatus, 'usedToday'> | null): string {
  if (mode.mode === 'agent') return translate('margin.chip.agent');
  if (mode.mode === 'off') return translate('margin.chip.off');
  return typeof status?.usedToday === 'number'
    ? translate('margin.chip.kwelCount', { count: status.usedToday })
    : translate('margin.chip.kwel');
}

// The Pill control's tone for a row's tone.
export const PILL_TONE = { crit: 'danger', acc: 'accent', ok: 'ok', warn: 'warn', mute: 'neutral' } as const;
