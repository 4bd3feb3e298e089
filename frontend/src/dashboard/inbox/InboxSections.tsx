// The Inbox's sections beside the notes: the user's work (the digest's
// journal entries and suggestions, the journal proposals of agent sessions
// and the files the team asked to fix), the facts handed back, and the
// team's news. Every row runs one action at a time and shows its error.

import { useState } from 'react';

import { addComment } from '../../shared/api/comments';
import { type KnowledgeNewsItem, markKnowledgeRead } from '../../shared/api/knowledge_news';
import { promoteFact } from '../../shared/api/margin';
import {
  type JournalProposal,
  applyMemoryProposal,
  rejectMemoryProposal,
  undoMemoryProposal,
} from '../../shared/api/memory';
import { type ReturnedItem, dismissReturned, keepReturnedPrivate, taskFromReturned } from '../../shared/api/returned';
import {
  decideDigestJournal,
  decideDigestSuggestion,
  undoDigestJournal,
  undoDigestSuggestion,
} from '../../shared/api/review';
import { Button, Pill, Select, TextArea, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { formatDate } from '../../shared/dates';
import { relativeTime } from '../../shared/texts';
import {
  type JournalFields,
  type KeptPrivate,
  type ResolvedProposal,
  type WorkItem,
  editedProposal,
  firstLine,
  journalFields,
  newsHint,
  newsRows,
  newsSource,
  returnedDate,
  returnedSender,
  suggestionTexts,
  workItemKey,
} from './work';
import { reportError } from '../../shared/notices';
import { useRowAction } from '../../shared/useRowAction';
import { fileName } from '../../shared/paths';

export function WorkSection({
  items,
  proposals,
  resolved,
  fixes,
  onResolved,
  onUnresolved,
  onChange,
  onOpenFile,
}: {
  items: WorkItem[];
  proposals: JournalProposal[];
  resolved: ResolvedProposal[];
  fixes: ReturnedItem[];
  onResolved: (entry: ResolvedProposal) => void;
  onUnresolved: (sessionId: string) => void;
  onChange: () => void;
  onOpenFile: (path: string) => void;
}) {
  const { t } = useI18n();
  if (items.length + proposals.length + resolved.length + fixes.length === 0) return null;
  return (
    <section className="ib-sec" id="ib-work">
      <div className="ib-sec-head">
        <h3>{t('inbox.work.title')}</h3>
        <span className="muted small">{t('inbox.work.hint')}</span>
      </div>
      <div className="card">
        {items.map((item) =>
          item.kind === 'journal' ? (
            <DigestJournalRow key={workItemKey(item)} item={item} onChange={onChange} />
          ) : (
            <SuggestionRow key={workItemKey(item)} item={item} onChange={onChange} />
          ),
        )}
        {proposals.map((p) => (
          <ProposalEditor key={p.session_id} proposal={p} onResolved={onResolved} />
        ))}
        {resolved.map((r) => (
          <ResolvedRow key={r.proposal.session_id} entry={r} onUndone={onUnresolved} />
        ))}
        {fixes.map((item) => (
          <FixRow key={fixKey(item)} item={item} onChange={onChange} onOpenFile={onOpenFile} />
        ))}
      </div>
    </section>
  );
}

const fixKey = (item: ReturnedItem) => `${item.project}|${item.kind}|${item.relPath}|${item.at}`;

function DigestJournalRow({ item, onChange }: { item: Extract<WorkItem, { kind: 'journal' }>; onChange: () => void }) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction();
  const [text, setText] = useState(item.text);
  const { proposal } = item;
  const decision = proposal.journal_decision;
  return (
    <div className="ib-row ib-journal" data-key={workItemKey(item)}>
      <div className="ib-text">
        <span className="muted small ib-kind">{t('inbox.digestJournal.kind', { project: proposal.project })}</span>
        {decision ? (
          <b>{firstLine(item.text)}</b>
        ) : (
          <TextArea
            rows={3}
            value={text}
            aria-label={t('inbox.digestJournal.kind', { project: proposal.project })}
            onChange={(event) => setText(event.target.value)}
          />
        )}
        <div className="muted small ib-effect">
          {decision
            ? t(decision === 'accepted' ? 'journal.undoAccepted' : 'journal.undoRejected')
            : t('journal.effect')}
        </div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        {decision ? (
          <>
            <span className={decision === 'accepted' ? 'pill pill-ok' : 'pill'}>
              {t(decision === 'accepted' ? 'journal.accepted' : 'journal.rejected')}
            </span>
            <Button
              className="ib-undo"
              disabled={busy}
              onClick={() => void run(() => undoDigestJournal(proposal.id), onChange)}
            >
              {t('common.undo')}
            </Button>
          </>
        ) : (
          <>
            <Button
              variant="primary"
              className="ib-accept"
              disabled={busy || text.trim() === ''}
              onClick={() => void run(() => decideDigestJournal(proposal.id, true, text), onChange)}
            >
              {t('journal.accept')}
            </Button>
            <Button
              className="ib-reject"
              disabled={busy}
              onClick={() => void run(() => decideDigestJournal(proposal.id, false, null), onChange)}
            >
              {t('common.reject')}
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

function SuggestionRow({ item, onChange }: { item: Extract<WorkItem, { kind: 'suggestion' }>; onChange: () => void }) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction();
  const { proposal, suggestion } = item;
  const texts = suggestionTexts(suggestion);
  const decision = suggestion.decision;
  const undo = () => void run(() => undoDigestSuggestion(proposal.id, suggestion.index), onChange);
  return (
    <div className="ib-row ib-suggestion" data-key={workItemKey(item)}>
      <div className="ib-text">
        <span className="muted small ib-kind">
          {texts.kindLabel} · {proposal.project}
        </span>
        <b>{texts.title}</b>
        {suggestion.reason ? <div className="ib-snippet">{suggestion.reason}</div> : null}
        {decision === 'rejected' ? null : (
          <div className="muted small ib-effect">{decision ? texts.undoEffect : texts.effect}</div>
        )}
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        {decision ? (
          <>
            <span className={decision === 'accepted' ? 'pill pill-ok' : 'pill'}>
              {decision === 'accepted' ? texts.accepted : t('inbox.suggestion.rejected')}
            </span>
            <Button className="ib-undo" disabled={busy} onClick={undo}>
              {t('common.undo')}
            </Button>
          </>
        ) : (
          <>
            <Button
              variant="primary"
              className="ib-accept"
              disabled={busy}
              onClick={() => void run(() => decideDigestSuggestion(proposal.id, suggestion.index, true), onChange)}
            >
              {texts.accept}
            </Button>
            <Button
              className="ib-reject"
              disabled={busy}
              onClick={() => void run(() => decideDigestSuggestion(proposal.id, suggestion.index, false), onChange)}
            >
              {t('common.reject')}
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

function ProposalEditor({
  proposal,
  onResolved,
}: {
  proposal: JournalProposal;
  onResolved: (entry: ResolvedProposal) => void;
}) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction();
  const [fields, setFields] = useState<JournalFields>(() => journalFields(proposal));
  const set = (part: Partial<JournalFields>) => setFields((all) => ({ ...all, ...part }));
  const id = `jp-${proposal.session_id}`;
  const accept = () => {
    const edited = editedProposal(proposal, fields);
    void run(
      () => applyMemoryProposal(proposal.session_id, edited),
      () => onResolved({ proposal: edited, decision: 'accepted' }),
    );
  };
  const reject = () =>
    void run(
      () => rejectMemoryProposal(proposal.session_id),
      () => onResolved({ proposal, decision: 'rejected' }),
    );
  return (
    <div className="ib-row ib-proposal" data-session={proposal.session_id}>
      <div className="ib-text ib-form">
        <span className="muted small ib-kind">
          {t('journal.eyebrow', { when: relativeTime(proposal.created_at) })}
          {proposal.project ? (
            <>
              {' '}
              · {t('journal.project')} {proposal.project}
            </>
          ) : null}
        </span>
        <label htmlFor={`${id}-title`}>{t('journal.title')}</label>
        <TextField
          id={`${id}-title`}
          className="jp-title"
          value={fields.title}
          onChange={(e) => set({ title: e.target.value })}
        />
        <label htmlFor={`${id}-topics`}>{t('journal.topics')}</label>
        <TextField
          id={`${id}-topics`}
          className="jp-topics"
          value={fields.topics}
          placeholder={t('journal.topicsPlaceholder')}
          onChange={(e) => set({ topics: e.target.value })}
        />
        <label htmlFor={`${id}-decisions`}>
          {t('journal.decisions')} <span className="muted small">{t('journal.decisionsHint')}</span>
        </label>
        <TextArea
          id={`${id}-decisions`}
          className="jp-decisions"
          rows={Math.max(2, proposal.decisions.length)}
          value={fields.decisions}
          onChange={(e) => set({ decisions: e.target.value })}
        />
        <label htmlFor={`${id}-body`}>{t('journal.summary')}</label>
        <TextArea
          id={`${id}-body`}
          className="jp-body"
          rows={3}
          value={fields.body}
          onChange={(e) => set({ body: e.target.value })}
        />
        {proposal.artifacts.length > 0 ? (
          <div className="muted small">{t('journal.artifacts', { files: proposal.artifacts.join(', ') })}</div>
        ) : null}
        <label htmlFor={`${id}-status`}>{t('journal.status')}</label>
        <Select
          id={`${id}-status`}
          className="jp-status"
          value={fields.status}
          onChange={(e) => set({ status: e.target.value })}
        >
          <option value="completed">{t('journal.completed')}</option>
          <option value="in-progress">{t('journal.inProgress')}</option>
        </Select>
        <div className="muted small ib-effect">{t('journal.effect')}</div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        <Button variant="primary" className="ib-accept" disabled={busy} onClick={accept}>
          {busy ? t('common.saving') : t('journal.accept')}
        </Button>
        <Button className="ib-reject" disabled={busy} onClick={reject}>
          {t('common.reject')}
        </Button>
      </div>
    </div>
  );
}

function ResolvedRow({ entry, onUndone }: { entry: ResolvedProposal; onUndone: (sessionId: string) => void }) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction('common.undoFailed');
  const { proposal, decision } = entry;
  return (
    <div className="ib-row decided ib-resolved" data-session={proposal.session_id}>
      <div className="ib-text">
        <span className="muted small ib-kind">
          {t('journal.memoryKind')}
          {proposal.project ? ` · ${proposal.project}` : ''} · {t('journal.memoryWhere')}
        </span>
        <b>
          {proposal.date ? `${formatDate(proposal.date)} · ` : ''}
          {proposal.title}
        </b>
        <div className="muted small ib-effect">
          {t(decision === 'accepted' ? 'journal.undoAccepted' : 'journal.undoRejected')}
        </div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        <span className={decision === 'accepted' ? 'pill pill-ok' : 'pill'}>
          {t(decision === 'accepted' ? 'journal.accepted' : 'journal.rejected')}
        </span>
        <Button
          className="ib-undo"
          disabled={busy}
          onClick={() =>
            void run(
              () => undoMemoryProposal(proposal.session_id),
              () => onUndone(proposal.session_id),
            )
          }
        >
          {t('common.undo')}
        </Button>
      </div>
    </div>
  );
}

function FixRow({
  item,
  onChange,
  onOpenFile,
}: {
  item: ReturnedItem;
  onChange: () => void;
  onOpenFile: (path: string) => void;
}) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction();
  return (
    <div className="ib-row ib-fix" data-rel={item.relPath}>
      <div className="ib-text">
        <span className="muted small ib-kind">{t('inbox.returnedRow.fixKind', { project: item.project })}</span>
        <b>{item.relPath}</b>
        {item.reason ? <div className="ib-snippet">{item.reason}</div> : null}
        <div className="muted small">
          {returnedSender(item)}
          {returnedDate(item.at)}
        </div>
        <div className="muted small ib-effect">{t('inbox.returnedRow.fixEffect')}</div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        <Button
          variant="primary"
          className="ib-to-task"
          disabled={busy}
          onClick={() =>
            void run(() => taskFromReturned(item.project, item.kind, item.relPath, item.at, item.reason), onChange)
          }
        >
          {t('inbox.returnedRow.toTasks')}
        </Button>
        <Button onClick={() => onOpenFile(item.path)}>{t('inbox.returnedRow.openFile')}</Button>
        <Button
          variant="link"
          className="ib-read"
          disabled={busy}
          onClick={() => void run(() => dismissReturned(item.project, item.kind, item.relPath, item.at), onChange)}
        >
          {t('common.read')}
        </Button>
      </div>
    </div>
  );
}

export function ReturnedSection({
  facts,
  kept,
  onKept,
  onUnkept,
  onChange,
  onOpenFile,
}: {
  facts: ReturnedItem[];
  kept: KeptPrivate[];
  onKept: (entry: KeptPrivate) => void;
  onUnkept: (entry: KeptPrivate) => void;
  onChange: () => void;
  onOpenFile: (path: string) => void;
}) {
  const { t } = useI18n();
  if (facts.length + kept.length === 0) return null;
  return (
    <section className="ib-sec" id="ib-returned">
      <div className="ib-sec-head">
        <h3>{t('inbox.returned.title')}</h3>
        <span className="muted small">{t('inbox.returned.hint')}</span>
      </div>
      <div className="card">
        {facts.map((item) => (
          <ReturnedFactRow
            key={`${item.project}|${item.relPath}|${item.at}`}
            item={item}
            onKept={onKept}
            onChange={onChange}
            onOpenFile={onOpenFile}
          />
        ))}
        {kept.map((entry) => (
          <KeptRow key={`${entry.item.project}|${entry.file}`} entry={entry} onUnkept={onUnkept} />
        ))}
      </div>
    </section>
  );
}

function ReturnedFactRow({
  item,
  onKept,
  onChange,
  onOpenFile,
}: {
  item: ReturnedItem;
  onKept: (entry: KeptPrivate) => void;
  onChange: () => void;
  onOpenFile: (path: string) => void;
}) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction();
  const keep = () =>
    void run(async () => {
      const path = await keepReturnedPrivate(item.project, item.relPath);
      onKept({ item, file: fileName(path) });
    }, onChange);
  return (
    <div className="ib-row ib-returned-fact" data-rel={item.relPath}>
      <div className="ib-text">
        <span className="muted small ib-kind">{t('inbox.returnedRow.factKind', { project: item.project })}</span>
        <b>{item.reason}</b>
        {item.statement ? <div className="ib-snippet">{t('common.quote', { text: item.statement })}</div> : null}
        <div className="muted small">
          {returnedSender(item)}
          {returnedDate(item.at)} · {item.relPath}
        </div>
        <div className="muted small ib-effect">{t('inbox.returnedRow.factEffect')}</div>
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        <Button onClick={() => onOpenFile(item.path)}>{t('inbox.returnedRow.addSource')}</Button>
        <Button className="ib-keep-private" disabled={busy} onClick={keep}>
          {t('inbox.returnedRow.keepPrivate')}
        </Button>
      </div>
    </div>
  );
}

function KeptRow({ entry, onUnkept }: { entry: KeptPrivate; onUnkept: (entry: KeptPrivate) => void }) {
  const { t } = useI18n();
  const { busy, attempt } = useRowAction('common.undoFailed');
  // The row has no line for an error: a failure comes as a notice.
  const undo = async () => {
    const failed = await attempt(async () => {
      await promoteFact(entry.item.project, entry.file, fileName(entry.item.relPath));
      onUnkept(entry);
    });
    if (failed !== null) reportError(failed);
  };
  return (
    <div className="ib-row decided ib-kept" data-file={entry.file}>
      <div className="ib-text">
        <span className="muted small ib-kind">{t('inbox.returned.kept', { project: entry.item.project })}</span>
        <b>{entry.item.statement ? t('common.quote', { text: entry.item.statement }) : entry.item.relPath}</b>
        <div className="muted small ib-effect">{t('inbox.returned.undoKept')}</div>
      </div>
      <div className="ib-actions">
        <Button className="ib-undo" disabled={busy} onClick={() => void undo()}>
          {t('common.undo')}
        </Button>
      </div>
    </div>
  );
}

export function NewsSection({
  unread,
  readHere,
  onRead,
  onChange,
}: {
  unread: KnowledgeNewsItem[];
  readHere: KnowledgeNewsItem[];
  onRead: (item: KnowledgeNewsItem) => void;
  onChange: () => void;
}) {
  const { t } = useI18n();
  const rows = newsRows(unread, readHere);
  if (rows.length === 0) return null;
  return (
    <section className="ib-sec" id="ib-news">
      <div className="ib-sec-head">
        <h3>{t('inbox.news.title')}</h3>
        <span className="muted small">{newsHint(rows.map((row) => row.item))}</span>
      </div>
      <div className="card">
        {rows.map((row) => (
          <NewsRow
            key={`${row.item.project}/${row.item.file}`}
            item={row.item}
            read={row.read}
            onRead={onRead}
            onChange={onChange}
          />
        ))}
      </div>
    </section>
  );
}

function NewsRow({
  item,
  read,
  onRead,
  onChange,
}: {
  item: KnowledgeNewsItem;
  read: boolean;
  onRead: (item: KnowledgeNewsItem) => void;
  onChange: () => void;
}) {
  const { t } = useI18n();
  const { busy, error, run } = useRowAction();
  const [comment, setComment] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const send = () => {
    const text = (comment ?? '').trim();
    void run(
      () => addComment(item.path, text, item.statement),
      () => {
        setComment(null);
        setSaved(true);
      },
    );
  };
  return (
    <div className={read ? 'ib-row decided ib-news' : 'ib-row ib-news'} data-file={`${item.project}/${item.file}`}>
      <div className="ib-text">
        <b>{item.statement}</b>
        <div className="muted small">{newsSource(item)}</div>
        {comment !== null ? (
          <div className="ib-comment">
            <TextArea
              rows={2}
              value={comment}
              autoFocus
              placeholder={t('inbox.news.commentFor', { author: item.author })}
              onChange={(e) => setComment(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') setComment(null);
              }}
            />
            <div className="ib-actions">
              <Button variant="primary" className="ib-send" disabled={busy || comment.trim() === ''} onClick={send}>
                {t('common.send')}
              </Button>
              <Button onClick={() => setComment(null)}>{t('common.cancel')}</Button>
            </div>
            <div className="muted small ib-effect">{t('news.commentEffect', { author: item.author })}</div>
          </div>
        ) : null}
        {saved ? <div className="muted small">{t('inbox.news.commentSync', { author: item.author })}</div> : null}
        {error ? <div className="error small">{error}</div> : null}
      </div>
      <div className="ib-actions">
        {saved ? <Pill tone="ok">{t('inbox.news.commentSaved')}</Pill> : null}
        {read ? (
          <Pill>{t('inbox.news.read')}</Pill>
        ) : (
          <Button
            className="ib-read"
            disabled={busy}
            onClick={() =>
              void run(
                () => markKnowledgeRead(item.project, item.file, item.statement),
                () => {
                  onRead(item);
                  onChange();
                },
              )
            }
          >
            {t('common.read')}
          </Button>
        )}
        {comment === null ? (
          <Button variant="link" className="ib-comment-open" onClick={() => setComment('')}>
            {t('inbox.news.comment')}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
