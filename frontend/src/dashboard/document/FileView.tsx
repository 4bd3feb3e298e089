// The view of one workspace file: its front matter, the rendered body or a
// sandboxed HTML preview, version history with differences and restore,
// the comments panel, the agent chat panel and the export buttons.

import { type MouseEvent, type RefObject, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type Identity, agentChat, deleteLocalFile, exportDocument, openExternal, openUrl, readHtmlFile,
         readLocalFile, setFileStatus, type ExportTemplateId, type FileStatus } from '../../shared/api';
import { type Comment, addComment, deleteComment, readComments, resolveComment } from '../../shared/api/comments';
import { type HistoryEntry, fileHistory, readVersion, restoreVersion } from '../../shared/api/history';
import { StorageKeys, readStorage, useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { parseFrontmatter } from '../../shared/front_matter';
import { errorText, listen } from '../../shared/ipc';
import { folderOf, followLink } from '../../shared/links';
import { renderMarkdown } from '../../shared/markdown';
import { FILE_STATUSES, fileStatusLabel, relativeTime, relativeTimeMs } from '../api';
import { FileBadge } from '../project/ProjectView';
import { DIFF_MARK, lineDiff } from './diff';
import { cut, isAuthor, isHtmlName, isLoginError, isMarkdownName, offeredStatuses, previewDocument,
         stripHtmlComments } from './rules';

export interface FileViewProps {
  path: string;
  identity: Identity | null;
  refreshToken: number;
  onBack: () => void;
  onEdit: (path: string) => void;
  onReview?: (path: string) => void;
  onOpenFile: (path: string) => void;
}

interface OpenVersion {
  id: string;
  text: string | null;
  // The next older version's text: empty for the oldest, null when unreadable.
  older: string | null;
}

const fileName = (path: string) => path.split('/').at(-1) ?? path;

// A rendered Markdown body whose relative links open files in the program.
export function MarkdownBody({ html, filePath, onOpenFile, bodyRef, onMouseUp }: {
  html: string; filePath: string; onOpenFile: (path: string) => void;
  bodyRef?: RefObject<HTMLDivElement | null>; onMouseUp?: () => void;
}) {
  const onClick = (event: MouseEvent<HTMLDivElement>) =>
    followLink(event, folderOf(filePath), { openFile: onOpenFile, openExternal: (url) => void openUrl(url).catch(() => {}) });
  return <div className="md-body" ref={bodyRef} onClick={onClick} onMouseUp={onMouseUp}
              dangerouslySetInnerHTML={{ __html: html }} />;
}

export function FileView(props: FileViewProps) {
  const { t } = useI18n();
  const { path, refreshToken } = props;
  const html = isHtmlName(path);
  const markdown = isMarkdownName(path);
  const [text, setText] = useState<string | null>(null);
  const [binary, setBinary] = useState(false);
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [activeComments, setActiveComments] = useState(0);
  const [reload, setReload] = useState(0);
  const [version, setVersion] = useState<OpenVersion | null>(null);
  const [mode, setMode] = useState<'delta' | 'current'>('delta');
  const [panel, setPanel] = useState<'comments' | 'chat' | null>(null);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [selButton, setSelButton] = useState<{ x: number; y: number; text: string } | null>(null);
  const [exporting, setExporting] = useState<'pdf' | 'docx' | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const again = useCallback(() => setReload((n) => n + 1), []);

  useEffect(() => {
    let live = true;
    setVersion(null);
    if (!html) {
      readLocalFile(path).then((content) => { if (live) { setText(content); setBinary(false); } },
                                () => { if (live) { setBinary(true); setText(''); } });
    } else setText('');
    fileHistory(path).then((list) => { if (live) setEntries(list); }, () => { if (live) setEntries([]); });
    if (markdown) {
      readComments(path).then((list) => { if (live) setActiveComments(list.filter((c) => c.status === 'active').length); },
                              () => { if (live) setActiveComments(0); });
    }
    return () => { live = false; };
  }, [path, refreshToken, reload, html, markdown]);

  useEffect(() => {
    const stop = listen('file-restored', (payload) => {
      if ((payload as { path?: string } | null)?.path === path) again();
    });
    return () => void stop.then((unlisten) => unlisten());
  }, [path, again]);

  const front = useMemo(() => parseFrontmatter(text ?? ''), [text]);
  const rendered = useMemo(() => renderMarkdown(stripHtmlComments(front.body)), [front]);
  if (text === null) return <div className="muted">{t('common.loading')}</div>;
  const fields = front.fields;
  const status = fields.status ?? null;
  const author = isAuthor(fields.author, props.identity);

  const openVersion = async (index: number) => {
    const entry = entries[index];
    if (version?.id === entry.id) {
      setVersion(null);
      return;
    }
    setMode('delta');
    let own: string | null = null;
    try {
      own = await readVersion(path, entry.id);
    } catch {
      setVersion({ id: entry.id, text: null, older: null });
      return;
    }
    let older: string | null = '';
    if (index + 1 < entries.length) older = await readVersion(path, entries[index + 1].id).catch(() => null);
    setVersion({ id: entry.id, text: own, older });
  };
  const restore = async (entry: HistoryEntry) => {
    if (!(await confirmDialog(t('file.restoreConfirm')).catch(() => false))) return;
    try {
      await restoreVersion(path, entry.id);
      setVersion(null);
    } catch (error) {
      window.alert(t('file.restoreFailed', { message: errorText(error) }));
    }
  };
  const remove = async () => {
    if (!(await confirmDialog(t('file.deleteConfirm', { name: fileName(path) })).catch(() => false))) return;
    try {
      await deleteLocalFile(path);
      props.onBack();
    } catch (error) {
      window.alert(t('file.deleteFailed', { message: errorText(error) }));
    }
  };
  const changeStatus = async (next: string) => {
    try {
      await setFileStatus(path, next as FileStatus);
      again();
    } catch (error) {
      window.alert(t('file.statusFailed', { message: errorText(error) }));
    }
  };
  const runExport = async (format: 'pdf' | 'docx') => {
    setExporting(format);
    const template = (readStorage(StorageKeys.docTheme) ?? 'serif-classic') as ExportTemplateId;
    try {
      const written = await exportDocument(path, format, template);
      setExported(`✓ ${written ? fileName(written) : t('export.done')}`);
      void openExternal(written).catch(() => {});
    } catch (error) {
      setExported(t('export.error'));
      window.alert(t('export.failed', { message: errorText(error) }));
    } finally {
      setExporting(null);
    }
  };
  const onMouseUp = () => {
    if (!markdown) return;
    const selection = window.getSelection();
    const chosen = selection?.toString().trim() ?? '';
    if (!selection || chosen === '' || selection.rangeCount === 0 || !body.current?.contains(selection.anchorNode)) {
      setSelButton(null);
      return;
    }
    const box = selection.getRangeAt(0).getBoundingClientRect();
    setSelButton({ x: box.left, y: box.bottom + 6, text: chosen });
  };
  const locate = (quote: string) => {
    const root = body.current;
    if (!root) return;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const nodes: Text[] = [];
    let all = '';
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      nodes.push(node as Text);
      all += node.textContent ?? '';
    }
    const at = all.indexOf(quote.trim());
    if (at < 0) {
      window.alert(t('file.notFound'));
      return;
    }
    const range = document.createRange();
    let offset = 0;
    const end = at + quote.trim().length;
    for (const node of nodes) {
      const length = node.length;
      if (at >= offset && at <= offset + length) range.setStart(node, at - offset);
      if (end >= offset && end <= offset + length) { range.setEnd(node, end - offset); break; }
      offset += length;
    }
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
    range.startContainer.parentElement?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  };

  const current = entries.length > 0 ? version : null;
  return (
    <div className={panel ? 'fv with-panel' : 'fv'}>
      <div className="fv-main">
        <div className="fv-head">
          <h1>{fields.title || fileName(path)}</h1>
          <div className="fv-line">
            {markdown && status ? (
              <select className="status-select" title={t('file.statusTitle')} value={status}
                      onChange={(event) => void changeStatus(event.target.value)}>
                {offeredStatuses(FILE_STATUSES, status, author).map((option) => (
                  <option key={option} value={option}>{fileStatusLabel(option)}</option>
                ))}
              </select>
            ) : <FileBadge status={status} />}
            {fields.type ? <span className="badge b-gray">{fields.type}</span> : null}
            {fields.author ? <span className="muted">{t('file.author', { author: fields.author })}</span> : null}
            {fields.modified ? <span className="muted">{t('file.modified', { date: fields.modified })}</span> : null}
            {fields.resource ? (
              <button type="button" className="link" onClick={() => void openUrl(fields.resource).catch(() => {})}>{t('file.source')}</button>
            ) : null}
          </div>
          <div className="fv-actions">
            {markdown ? (
              <>
                {status === 'review' && props.onReview ? (
                  <button type="button" className="btn-primary" onClick={() => props.onReview!(path)}>{t('file.review')}</button>
                ) : null}
                <button type="button" className="btn" onClick={() => props.onEdit(path)}>{t('file.edit')}</button>
                <button type="button" className={panel === 'comments' ? 'btn on' : 'btn'}
                        onClick={() => setPanel(panel === 'comments' ? null : 'comments')}>
                  {activeComments > 0 ? t('file.commentsCount', { count: activeComments }) : t('file.comments')}
                </button>
                <button type="button" className={panel === 'chat' ? 'btn on' : 'btn'}
                        onClick={() => setPanel(panel === 'chat' ? null : 'chat')}>{t('file.chat')}</button>
                <button type="button" className="btn" disabled={exporting !== null} title={t('export.hint')}
                        onClick={() => void runExport('pdf')}>{exporting === 'pdf' ? 'PDF…' : '→ PDF'}</button>
                <button type="button" className="btn" disabled={exporting !== null} title={t('export.hint')}
                        onClick={() => void runExport('docx')}>{exporting === 'docx' ? 'DOCX…' : '→ DOCX'}</button>
                {exported ? <span className="muted" title={t('export.hint')}>{exported}</span> : null}
              </>
            ) : null}
            <button type="button" className="btn" onClick={() => void openExternal(path).catch(() => {})}>{t('file.openIn')}</button>
            <button type="button" className="btn danger" title={t('file.deleteTitle')} onClick={remove}>{t('file.delete')}</button>
          </div>
        </div>
        <div className="fv-body">
          {current ? (
            <VersionDiff version={current} mode={mode} currentText={text} onMode={setMode} onClose={() => setVersion(null)} />
          ) : binary ? <p className="muted">{t('file.binary')}</p> : html ? <HtmlPreview path={path} /> : (
            <MarkdownBody html={rendered} filePath={path} onOpenFile={props.onOpenFile} bodyRef={body} onMouseUp={onMouseUp} />
          )}
        </div>
        <section className="fv-history">
          <h3>{t('file.history')}</h3>
          {entries.length === 0 ? <p className="muted">{t('file.noHistory')}</p> : null}
          {entries.map((entry, index) => (
            <div key={entry.id} className={version?.id === entry.id ? 'hist-row on' : 'hist-row'}
                 onClick={() => void openVersion(index)}>
              <span>{t(entry.source === 'created' ? 'file.created' : entry.source === 'restored' ? 'file.restored' : 'file.edited')}</span>
              <span className="muted"> {relativeTime(entry.ts)}{entry.author ? ` · ${entry.author}` : ''}</span>
              <button type="button" className="btn small" onClick={(event) => { event.stopPropagation(); void restore(entry); }}>
                {t('file.restore')}
              </button>
            </div>
          ))}
        </section>
        {selButton ? (
          <button type="button" className="sel-comment-btn" style={{ left: selButton.x, top: selButton.y }}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => {
                    setAnchor(selButton.text);
                    setPanel('comments');
                    window.getSelection()?.removeAllRanges();
                    setSelButton(null);
                  }}>
            {t('file.commentSelection')}
          </button>
        ) : null}
      </div>
      {panel === 'comments' ? (
        <CommentsPanel path={path} anchor={anchor} onAnchor={setAnchor} onCount={setActiveComments} onLocate={locate} />
      ) : panel === 'chat' ? <ChatPanel path={path} onAnswer={again} /> : null}
    </div>
  );
}

function VersionDiff({ version, mode, currentText, onMode, onClose }: {
  version: OpenVersion; mode: 'delta' | 'current'; currentText: string;
  onMode: (mode: 'delta' | 'current') => void; onClose: () => void;
}) {
  const { t } = useI18n();
  const oldText = mode === 'delta' ? version.older : version.text;
  const newText = mode === 'delta' ? version.text : currentText;
  const diff = useMemo(() => (oldText === null || newText === null ? null : lineDiff(oldText, newText)),
                       [oldText, newText]);
  return (
    <div className="diff">
      <div className="diff-head">
        <b>{mode === 'delta' ? t('file.diffDelta') : t('file.diffCurrent')}</b>
        <button type="button" className="link" onClick={() => onMode(mode === 'delta' ? 'current' : 'delta')}>
          {mode === 'delta' ? t('file.showCurrent') : t('file.showDelta')}
        </button>
        <button type="button" className="btn small" onClick={onClose}>{t('file.close')}</button>
      </div>
      {diff === null ? <p className="muted">{t('file.binaryVersion')}</p>
        : diff.kind === 'too-big' ? <p className="muted diff-too-big">{t('file.tooBig')}</p> : (
          <pre className="diff-lines">
            {diff.lines.map((line, i) => (
              <div key={i} className={`dl-${line.kind}`}>{DIFF_MARK[line.kind]} {line.text}</div>
            ))}
          </pre>
        )}
    </div>
  );
}

function HtmlPreview({ path }: { path: string }) {
  const { t } = useI18n();
  const [page, setPage] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    setPage(null);
    setFailed(false);
    readHtmlFile(path).then((html) => { if (live) setPage(html); }, () => { if (live) setFailed(true); });
    return () => { live = false; };
  }, [path]);
  if (failed) return <p className="muted">{t('html.failed')}</p>;
  if (page === null) return <p className="muted">{t('common.loading')}</p>;
  // Every sandbox restriction is on: no script, form, popup or navigation.
  return <iframe className="html-preview" title={t('html.title')} sandbox="" srcDoc={previewDocument(page)} />;
}

function CommentsPanel({ path, anchor, onAnchor, onCount, onLocate }: {
  path: string; anchor: string | null; onAnchor: (anchor: string | null) => void;
  onCount: (count: number) => void; onLocate: (quote: string) => void;
}) {
  const { t } = useI18n();
  const [list, setList] = useState<Comment[]>([]);
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [input, setInput] = useState('');
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(async () => {
    try {
      const comments = await readComments(path);
      setList(comments);
      setError(null);
      onCount(comments.filter((c) => c.status === 'active').length);
    } catch (failure) {
      setList([]);
      setError(errorText(failure));
    }
  }, [path, onCount]);
  useEffect(() => {
    void read();
    import('../../shared/api').then((api) => api.getIdentity()).then((id) => setIdentity(id ?? null), () => setIdentity(null));
  }, [read]);
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
      await read();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const add = () => {
    const text = input.trim();
    if (text === '') return;
    void run(async () => {
      await addComment(path, text, anchor);
      setInput('');
      onAnchor(null);
    });
  };
  const active = list.filter((c) => c.status === 'active');
  const resolved = list.filter((c) => c.status !== 'active');
  const row = (comment: Comment) => (
    <div key={comment.id} className={`comment ${comment.status}`}>
      <div><b>{comment.author_name}</b> <span className="muted small">{relativeTimeMs(comment.created_at)}</span></div>
      {comment.anchor ? (
        <blockquote className="link" title={t('comments.locate')} onClick={() => onLocate(comment.anchor!)}>
          {cut(comment.anchor, 140)}
        </blockquote>
      ) : null}
      <div>{comment.text}</div>
      <div className="comment-actions">
        <button type="button" className="link"
                onClick={() => void run(() => resolveComment(path, comment.id, comment.status === 'active'))}>
          {comment.status === 'active' ? t('comments.resolve') : t('comments.restore')}
        </button>
        {identity && identity.id === comment.author_id ? (
          <button type="button" className="link danger" onClick={async () => {
            if (await confirmDialog(t('comments.deleteConfirm')).catch(() => false)) {
              void run(() => deleteComment(path, comment.id));
            }
          }}>{t('comments.delete')}</button>
        ) : null}
        {comment.status !== 'active' && comment.resolved_by ? <span className="muted">✓ {comment.resolved_by}</span> : null}
      </div>
    </div>
  );
  return (
    <aside className="fv-panel comments-panel">
      <h3>{t('comments.title')} <span className="muted small">{t('comments.team')}</span></h3>
      {error ? <div className="error">{error}</div> : null}
      {active.map(row)}
      {resolved.length > 0 ? <div className="muted">{t('comments.resolved', { count: resolved.length })}</div> : null}
      {resolved.map(row)}
      {identity ? (
        <div className="comment-new">
          {anchor ? (
            <div className="muted">{t('comments.anchor', { quote: cut(anchor, 60) })}
              <button type="button" className="link" aria-label={t('comments.unanchor')} title={t('comments.unanchor')}
                      onClick={() => onAnchor(null)}>✕</button>
            </div>
          ) : null}
          <textarea value={input} placeholder={anchor ? t('comments.anchorPlaceholder') : t('comments.placeholder')}
                    onChange={(event) => setInput(event.target.value)}
                    onKeyDown={(event) => { if (event.key === 'Enter' && !event.shiftKey) { event.preventDefault(); add(); } }} />
          <button type="button" className="btn-primary" disabled={input.trim() === ''} onClick={add}>{t('comments.add')}</button>
        </div>
      ) : <p className="muted">{t('comments.login')}</p>}
    </aside>
  );
}

function ChatPanel({ path, onAnswer }: { path: string; onAnswer: () => void }) {
  const { t } = useI18n();
  const [messages, setMessages] = useState<{ role: 'user' | 'assistant' | 'error'; text: string }[]>([]);
  const [input, setInput] = useState('');
  const [waiting, setWaiting] = useState(false);
  const session = useRef<string | null>(null);
  const open = useRef(true);
  useEffect(() => () => { open.current = false; }, []);
  const send = async () => {
    const message = input.trim();
    if (message === '' || waiting) return;
    setMessages((list) => [...list, { role: 'user', text: message }]);
    setInput('');
    setWaiting(true);
    try {
      const answer = await agentChat(path, message, session.current);
      if (!open.current) return;
      session.current = answer.sessionId;
      setMessages((list) => [...list, { role: 'assistant', text: answer.reply }]);
      onAnswer();
    } catch (failure) {
      if (!open.current) return;
      const text = errorText(failure);
      session.current = null;
      setMessages((list) => [...list, { role: 'error',
        text: t('common.error', { message: text }) + (isLoginError(text) ? `\n\n${t('fileChat.loginHint')}` : '') }]);
    } finally {
      if (open.current) setWaiting(false);
    }
  };
  return (
    <aside className="fv-panel chat-panel">
      <h3>{t('fileChat.title')} <span className="muted small">{t('fileChat.mode')}</span></h3>
      {messages.length === 0 ? <p className="muted">{t('fileChat.empty')}</p> : null}
      {messages.map((message, i) => <div key={i} className={`chat-msg ${message.role}`}>{message.text}</div>)}
      {waiting ? <p className="muted">{t('fileChat.working')}</p> : null}
      <textarea value={input} onChange={(event) => setInput(event.target.value)}
                onKeyDown={(event) => { if (event.key === 'Enter' && !event.shiftKey) { event.preventDefault(); void send(); } }} />
      <button type="button" className="btn-primary" disabled={waiting || input.trim() === ''} onClick={send}>{t('common.send')}</button>
    </aside>
  );
}
