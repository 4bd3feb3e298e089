// The review view: one document with its changes since the previous saved
// version marked word by word, notes and comments on its paragraphs, and
// the decision (accept, request changes, or send the notes).

import { useMemo, useState } from 'react';
import { ArrowLeft, Pencil, Pilcrow } from 'lucide-react';

import type { Identity } from '../../shared/api/account';
import type { Comment } from '../../shared/api/comments';
import { Button, LoadFailed, Pill, TextArea } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { formatDate } from '../../shared/dates';
import { relativeTime, relativeTimeMs } from '../../shared/texts';
import { type AgentAskItem, mentionsFile } from '../shell/agent_ask';
import {
  type DiffRow,
  type Segment,
  anchorOf,
  daysSinceRequest,
  displaySegment,
  headingLevel,
  isMine,
  rowNumbers,
  rowOfAnchor,
  shortPath,
  splitFirstLine,
  stampParts,
} from './rules';
import { type ReviewState, useReviewView } from './useReviewView';
import './review.css';

export interface ReviewViewProps {
  path: string;
  identity: Identity | null;
  agentAsks: readonly AgentAskItem[];
  refreshToken: number;
  onBack: () => void;
  onEdit: (path: string) => void;
  onFocusTab: (id: string) => void;
}

const clean = (text: string | undefined) => (text ?? '').trim().replace(/^@/, '');

export function ReviewView(props: ReviewViewProps) {
  const { t } = useI18n();
  const review = useReviewView(props.path, props.identity, props.refreshToken);
  const [selected, setSelected] = useState<{ anchor: string; number: number | null } | null>(null);
  const { load } = review;

  const fileName = props.path.split('/').at(-1) ?? props.path;
  const agent = useMemo(
    () =>
      props.agentAsks.find(
        (item) =>
          item.project_path.replace(/\\/g, '/') === `${review.project.folder}/_project.md` &&
          mentionsFile(item.task_text, fileName),
      ) ?? null,
    [fileName, props.agentAsks, review.project.folder],
  );

  const top = (extra?: React.ReactNode) => (
    <header className="rv-top">
      <Button variant="quiet" icon={ArrowLeft} label={t('review.back')} onClick={props.onBack} />
      <span className="rv-path">{shortPath(props.path)}</span>
      {extra}
    </header>
  );
  if (review.openError !== null) {
    return (
      <div className="rv">
        {top()}
        <LoadFailed
          className="rv-open-failed"
          title={t('review.loadFailed')}
          error={review.openError}
          onRetry={review.retry}
        />
      </div>
    );
  }
  if (!load)
    return (
      <div className="rv">
        {top()}
        <p className="muted">{t('common.loading')}</p>
      </div>
    );

  const author = clean(load.fields.author);
  const reviewer = clean(load.fields.reviewer);
  const mine = isMine(load.fields.author, props.identity);
  const days = daysSinceRequest(load.fields.review_requested, new Date());
  const since =
    days === null
      ? null
      : days <= 0
        ? t('review.sinceToday')
        : days === 1
          ? t('review.sinceYesterday')
          : t('review.sinceDay', { day: requestDay(load.fields.review_requested!) });
  const status =
    review.decision?.kind === 'accept'
      ? 'done'
      : review.decision?.kind === 'changes'
        ? 'draft'
        : (load.fields.status ?? '');
  const tone = status === 'review' ? 'warn' : status === 'done' ? 'ok' : 'neutral';
  const who = author || t('review.authorFallback');

  return (
    <div className="rv">
      {top(
        <>
          {status ? <Pill tone={tone}>{t(`status.file.${status}`)}</Pill> : null}
          {!review.decision ? (
            <span className="rv-asked muted">
              {mine
                ? [t('review.ownWaiting'), reviewer, since].filter(Boolean).join(' · ')
                : props.identity
                  ? [t('review.asks', { author: who }), since].filter(Boolean).join(' · ')
                  : null}
            </span>
          ) : null}
          <span className="rv-top-fill" />
          <span className="muted">{t('review.notesCount', { count: review.notes.length })}</span>
          <Button icon={Pencil} onClick={() => props.onEdit(props.path)}>
            {t('review.edit')}
          </Button>
        </>,
      )}
      {(['history', 'comments', 'board'] as const).map((part) =>
        load.failed[part] !== null ? (
          <LoadFailed
            key={part}
            inline
            title={t(`review.${part}Failed`)}
            error={load.failed[part]}
            onRetry={review.retry}
          />
        ) : null,
      )}
      {review.changedUnderneath ? (
        <p className="notice notice-warn" role="alert">
          {t('review.changedUnderneath')}
        </p>
      ) : null}
      {agent ? (
        !review.decision ? (
          <p className="notice notice-info">
            {t('review.agentWaits')}{' '}
            <Button variant="link" onClick={() => props.onFocusTab(agent.target_path)}>
              {t('review.sessionTab')}
            </Button>
          </p>
        ) : (
          <p className={review.decision.kind === 'send' ? 'notice notice-info' : 'notice notice-ok'}>
            {t('review.agentMayWrite')}{' '}
            <Button variant="link" onClick={() => props.onFocusTab(agent.target_path)}>
              {t('review.backToSession')}
            </Button>
            .
          </p>
        )
      ) : null}
      <div className="rv-body">
        <DocumentColumn review={review} selected={selected} onSelect={setSelected} author={author} />
        <Margin review={review} selected={selected} onSelect={setSelected} signedIn={props.identity !== null} />
      </div>
      <DecisionBar
        review={review}
        mine={mine}
        reviewer={reviewer}
        who={who}
        fileName={fileName}
        identity={props.identity}
      />
    </div>
  );
}

function requestDay(requested: string): string {
  return formatDate(requested.slice(0, 10), { weekday: true });
}

type Selection = { anchor: string; number: number | null } | null;

function DocumentColumn({
  review,
  selected,
  onSelect,
  author,
}: {
  review: ReviewState;
  selected: Selection;
  onSelect: (s: Selection) => void;
  author: string;
}) {
  const { t } = useI18n();
  const load = review.load!;
  const numbers = rowNumbers(load.rows);
  const counts = useMemo(() => {
    const perRow = new Map<number, number>();
    const anchors = [
      ...load.comments.filter((c) => c.status === 'active').map((c) => c.anchor),
      ...review.notes.map((n) => n.anchor),
    ];
    for (const anchor of anchors) {
      const row = rowOfAnchor(load.rows, anchor);
      if (row >= 0) perRow.set(row, (perRow.get(row) ?? 0) + 1);
    }
    return perRow;
  }, [load.comments, load.rows, review.notes]);
  const sourceAuthor = load.source?.author || author || t('review.author');
  const when = load.source ? ` · ${relativeTime(load.source.ts)}` : '';
  return (
    <div className="rv-doc">
      <p className="rv-legend muted">
        {load.previous ? t('review.changes', { author: sourceAuthor, when }) : t('review.noPrevious')}
      </p>
      {load.rows.map((row, i) => {
        const number = numbers[i] ?? null;
        const anchor = anchorOf(row.kind === 'removed' ? row.segs.map((s) => s.text).join('') : row.text);
        const isSelected = selected !== null && selected.anchor === anchor && selected.number === number;
        const count = counts.get(i) ?? 0;
        return (
          <div key={i} className={['rv-row', `rv-${row.kind}`, isSelected ? 'rv-selected' : ''].join(' ')}>
            <Button
              variant="plain"
              className="rv-gutter"
              title={t('review.addNoteHint')}
              onClick={() => onSelect({ anchor, number })}
            >
              <Pilcrow size={12} aria-hidden="true" /> {number ?? '–'}
              <span className="rv-gutter-count">{count > 0 ? count : t('review.addNote')}</span>
            </Button>
            <RowText row={row} />
          </div>
        );
      })}
    </div>
  );
}

function RowText({ row }: { row: DiffRow }) {
  const level = headingLevel(row.kind === 'removed' ? (row.segs[0]?.text ?? '') : row.text);
  const draw = (segs: readonly Segment[], heading: boolean) =>
    segs.map((seg, i) => {
      const text = displaySegment(seg.text, i === 0, heading);
      return seg.t === 'ins' ? (
        <ins key={i}>{text}</ins>
      ) : seg.t === 'del' ? (
        <del key={i}>{text}</del>
      ) : (
        <span key={i}>{text}</span>
      );
    });
  if (level === 0) return <p className="rv-text">{draw(row.segs, false)}</p>;
  const { first, rest } = splitFirstLine(row.segs);
  const Heading = `h${Math.min(level + 1, 6)}` as 'h2';
  return (
    <div className="rv-text">
      <Heading className="rv-heading">{draw(first, true)}</Heading>
      {rest.length > 0 ? <p>{draw(rest, false)}</p> : null}
    </div>
  );
}

function Margin({
  review,
  selected,
  onSelect,
  signedIn,
}: {
  review: ReviewState;
  selected: Selection;
  onSelect: (s: Selection) => void;
  signedIn: boolean;
}) {
  const { t } = useI18n();
  const [draft, setDraft] = useState('');
  const load = review.load!;
  const numbers = rowNumbers(load.rows);
  const groups = useMemo(() => {
    const byRow = new Map<number, { comments: Comment[]; notes: { index: number; text: string }[] }>();
    const group = (row: number) => {
      if (!byRow.has(row)) byRow.set(row, { comments: [], notes: [] });
      return byRow.get(row)!;
    };
    for (const comment of load.comments.filter((c) => c.status === 'active')) {
      group(rowOfAnchor(load.rows, comment.anchor)).comments.push(comment);
    }
    review.notes.forEach((note, index) =>
      group(rowOfAnchor(load.rows, note.anchor)).notes.push({ index, text: note.text }),
    );
    return [...byRow.entries()].sort((a, b) => a[0] - b[0]);
  }, [load.comments, load.rows, review.notes]);
  const mark = (row: number) => (row < 0 ? null : numbers[row] === null ? '–' : `¶${numbers[row]}`);

  return (
    <aside className="rv-margin" aria-label={t('review.marginLabel')}>
      <p className="eyebrow">{t('review.margin')}</p>
      <h2 className="rv-margin-title">{t('review.marginTitle')}</h2>
      {selected && !review.decision ? (
        <div className="rv-note-editor">
          <TextArea
            rows={3}
            label={t('review.noteFor', {
              target: selected.number === null ? t('review.removedParagraph') : `¶${selected.number}`,
            })}
            placeholder={t('review.notePlaceholder')}
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
          />
          <div className="rv-note-actions">
            <Button
              variant="quiet"
              onClick={() => {
                onSelect(null);
                setDraft('');
              }}
            >
              {t('common.cancel')}
            </Button>
            <Button
              disabled={draft.trim() === ''}
              onClick={() => {
                review.addNote({ anchor: selected.anchor, text: draft.trim() });
                setDraft('');
                onSelect(null);
              }}
            >
              {t('review.saveNote')}
            </Button>
          </div>
        </div>
      ) : null}
      {groups.map(([row, group]) => (
        <div
          key={row}
          className="rv-group"
          onClick={() => {
            if (row < 0) return;
            const target = load.rows[row]!;
            onSelect({
              anchor: anchorOf(target.kind === 'removed' ? target.segs.map((s) => s.text).join('') : target.text),
              number: numbers[row] ?? null,
            });
            setDraft('');
          }}
        >
          {row < 0 ? <h3 className="rv-group-title">{t('review.wholeFile')}</h3> : null}
          {group.comments.map((comment) => (
            <div key={comment.id} className="rv-comment">
              {mark(row) ? <span className="rv-mark">{mark(row)}</span> : null}
              <Pill>
                {comment.author_name} · {relativeTimeMs(comment.created_at)}
              </Pill>
              <p>{comment.text}</p>
            </div>
          ))}
          {group.notes.map((note) => (
            <div key={`n${note.index}`} className="rv-comment rv-local">
              {mark(row) ? <span className="rv-mark">{mark(row)}</span> : null}
              <Pill tone="info">{t('review.localNote')}</Pill>
              <p>{note.text}</p>
              {!review.decision ? (
                <Button
                  variant="link"

                  onClick={(event) => {
                    event.stopPropagation();
                    review.removeNote(note.index);
                  }}
                >
                  {t('review.remove')}
                </Button>
              ) : null}
            </div>
          ))}
        </div>
      ))}
      {review.decision && review.notes.length === 0 ? null : (
        <p className="muted rv-notes-stay">
          {review.decision && signedIn
            ? t('review.notesKept')
            : signedIn
              ? t('review.notesStayAccount')
              : t('review.notesStay')}
        </p>
      )}
    </aside>
  );
}

function DecisionBar({
  review,
  mine,
  reviewer,
  who,
  fileName,
  identity,
}: {
  review: ReviewState;
  mine: boolean;
  reviewer: string;
  who: string;
  fileName: string;
  identity: Identity | null;
}) {
  const { t } = useI18n();
  const signedIn = identity !== null;
  const load = review.load!;
  const decision = review.decision;
  const quote = (text: string) => t('common.quote', { text });
  if (decision) {
    const stamp =
      decision.kind === 'send'
        ? null
        : stampParts(
            t(decision.kind === 'accept' ? 'review.stampAccept' : 'review.stampChanges'),
            decision.at,
            identity ? { name: identity.name, email: identity.email } : null,
          ).join(' · ');
    return (
      <footer className="rv-decision rv-decided">
        {review.actionError ? (
          <p className="notice notice-danger" role="alert">
            {t('review.failed', { message: review.actionError })}
          </p>
        ) : null}
        {decision.kind === 'send' ? (
          <Pill tone="info">{t('review.notesSent')}</Pill>
        ) : (
          <span className={decision.kind === 'accept' ? 'rv-stamp' : 'rv-stamp rv-stamp-changes'}>{stamp}</span>
        )}
        <p>
          {decision.kind === 'accept'
            ? t('review.doneAccept', { name: fileName })
            : decision.kind === 'changes'
              ? t('review.doneChanges')
              : t('review.doneSend')}
          {decision.task ? (
            <> {t('review.taskDone', { task: quote(decision.task.text), column: quote(decision.task.doneColumn) })}</>
          ) : null}
          {decision.posted > 0 ? <> {t('review.posted', { count: decision.posted })}</> : null}
        </p>
        {decision.kind === 'send' ? (
          <Button variant="link" onClick={review.keepReviewing}>
            {t('review.keepReviewing')}
          </Button>
        ) : (
          <Button variant="link" disabled={review.busy} onClick={() => void review.undo()}>
            {t('common.undo')}
          </Button>
        )}
      </footer>
    );
  }
  if (mine) {
    return (
      <footer className="rv-decision">
        <p>{t('review.ownFile', { reviewer: reviewer || t('review.reviewerFallback') })}</p>
      </footer>
    );
  }
  const notes = review.notes.length;
  const task = load.task
    ? ` ${t('review.effectTask', { task: quote(load.task.text), column: quote(load.task.doneColumn) })}`
    : '';
  const acceptEffect =
    (signedIn
      ? notes > 0
        ? t('review.effectAcceptNotes', { who })
        : t('review.effectAccept', { who })
      : t('review.effectAcceptLocal')) + task;
  return (
    <footer className="rv-decision">
      {review.actionError ? (
        <p className="notice notice-danger" role="alert">
          {t('review.failed', { message: review.actionError })}
        </p>
      ) : null}
      <div className="rv-option">
        <Button variant="primary" disabled={review.busy} onClick={() => void review.decide('accept')}>
          {t('review.accept')}
        </Button>
        <span className="muted">{acceptEffect}</span>
      </div>
      <div className="rv-option">
        <Button disabled={review.busy} onClick={() => void review.decide('changes')}>
          {t('review.requestChanges')}
        </Button>
        <span className="muted">
          {signedIn
            ? t('review.effectChanges', { who, count: notes })
            : t('review.effectChangesLocal', { count: notes })}
        </span>
      </div>
      {signedIn ? (
        <div className="rv-option">
          <Button disabled={review.busy || notes === 0} onClick={() => void review.decide('send')}>
            {t('review.sendNotes')}
          </Button>
          <span className="muted">{t('review.effectSend', { who })}</span>
        </div>
      ) : null}
    </footer>
  );
}
