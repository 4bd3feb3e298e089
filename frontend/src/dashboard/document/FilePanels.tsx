// The panels and parts of the file view: a version's difference, the
// sandboxed HTML preview, the comments panel and the file's agent chat.

import { Check, Send, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type Identity, agentChat, readHtmlFile } from '../../shared/api';
import { type Comment, addComment, deleteComment, readComments, resolveComment } from '../../shared/api/comments';
import { openLogin } from '../../shared/api/sign_in';
import { Button, TextArea } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { lineDiff } from '../../shared/diff';
import { DiffLines } from '../shell/DiffLines';
import { errorText, shownError } from '../../shared/ipc';
import { relativeTimeMs } from '../../shared/texts';
import { cut, isLoginError, previewDocument } from './rules';
import type { OpenVersion } from './useFileView';

export function VersionDiff({
  version,
  mode,
  currentText,
  onMode,
  onClose,
}: {
  version: OpenVersion;
  mode: 'delta' | 'current';
  currentText: string;
  onMode: (mode: 'delta' | 'current') => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const oldText = mode === 'delta' ? version.older : version.text;
  const newText = mode === 'delta' ? version.text : currentText;
  const diff = useMemo(
    () => (oldText === null || newText === null ? null : lineDiff(oldText, newText)),
    [oldText, newText],
  );
  return (
    <div className="diff">
      <div className="diff-head">
        <b>{mode === 'delta' ? t('file.diffDelta') : t('file.diffCurrent')}</b>
        <Button variant="link" onClick={() => onMode(mode === 'delta' ? 'current' : 'delta')}>
          {mode === 'delta' ? t('file.showCurrent') : t('file.showDelta')}
        </Button>
        <Button size="sm" icon={X} onClick={onClose}>
          {t('file.close')}
        </Button>
      </div>
      {diff === null ? <p className="muted">{t('file.binaryVersion')}</p> : <DiffLines diff={diff} />}
    </div>
  );
}

export function HtmlPreview({ path }: { path: string }) {
  const { t } = useI18n();
  const [page, setPage] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    setPage(null);
    setFailed(false);
    readHtmlFile(path).then(
      (html) => {
        if (live) setPage(html);
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [path]);
  if (failed) return <p className="muted">{t('html.failed')}</p>;
  if (page === null) return <p className="muted">{t('common.loading')}</p>;
  // Every sandbox restriction is on: no script, form, popup or navigation.
  return <iframe className="html-preview" title={t('html.title')} sandbox="" srcDoc={previewDocument(page)} />;
}

export function CommentsPanel({
  path,
  anchor,
  onAnchor,
  onCount,
  onLocate,
}: {
  path: string;
  anchor: string | null;
  onAnchor: (anchor: string | null) => void;
  onCount: (count: number) => void;
  onLocate: (quote: string) => void;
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
      setError(shownError(failure));
    }
  }, [path, onCount]);
  useEffect(() => {
    void read();
    import('../../shared/api')
      .then((api) => api.getIdentity())
      .then(
        (id) => setIdentity(id ?? null),
        () => setIdentity(null),
      );
  }, [read]);
  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
      await read();
    } catch (failure) {
      setError(shownError(failure));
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
      <div>
        <b>{comment.author_name}</b> <span className="muted small">{relativeTimeMs(comment.created_at)}</span>
      </div>
      {comment.anchor ? (
        <blockquote className="link" title={t('comments.locate')} onClick={() => onLocate(comment.anchor!)}>
          {cut(comment.anchor, 140)}
        </blockquote>
      ) : null}
      <div>{comment.text}</div>
      <div className="comment-actions">
        <Button
          variant="link"

          onClick={() => void run(() => resolveComment(path, comment.id, comment.status === 'active'))}
        >
          {comment.status === 'active' ? t('comments.resolve') : t('comments.restore')}
        </Button>
        {identity && identity.id === comment.author_id ? (
          <Button
            variant="link"
            className="danger"
            onClick={async () => {
              if (
                await confirmDialog(t('comments.deleteConfirm'), {
                  kind: 'warning',
                  okLabel: t('common.delete'),
                }).catch(() => false)
              ) {
                void run(() => deleteComment(path, comment.id));
              }
            }}
          >
            {t('comments.delete')}
          </Button>
        ) : null}
        {comment.status !== 'active' && comment.resolved_by ? (
          <span className="muted">
            <Check size={12} aria-hidden="true" /> {comment.resolved_by}
          </span>
        ) : null}
      </div>
    </div>
  );
  return (
    <aside className="fv-panel comments-panel">
      <h3>
        {t('comments.title')} <span className="muted small">{t('comments.team')}</span>
      </h3>
      {error ? <div className="error">{error}</div> : null}
      {active.map(row)}
      {resolved.length > 0 ? <div className="muted">{t('comments.resolved', { count: resolved.length })}</div> : null}
      {resolved.map(row)}
      {identity ? (
        <div className="comment-new">
          {anchor ? (
            <div className="muted">
              {t('comments.anchor', { quote: cut(anchor, 60) })}
              <Button
                variant="quiet"
                size="sm"
                icon={X}
                label={t('comments.unanchor')}
                onClick={() => onAnchor(null)}
              />
            </div>
          ) : null}
          <TextArea
            value={input}
            aria-label={t('comments.title')}
            placeholder={anchor ? t('comments.anchorPlaceholder') : t('comments.placeholder')}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey) {
                event.preventDefault();
                add();
              }
            }}
          />
          <Button variant="primary" disabled={input.trim() === ''} onClick={add}>
            {t('comments.add')}
          </Button>
        </div>
      ) : (
        <div className="comments-login">
          <p className="muted">{t('comments.login')}</p>
          <Button variant="primary" onClick={() => void openLogin().catch(() => {})}>
            {t('comments.signIn')}
          </Button>
        </div>
      )}
    </aside>
  );
}

export function ChatPanel({ path, onAnswer }: { path: string; onAnswer: () => void }) {
  const { t } = useI18n();
  const [messages, setMessages] = useState<{ role: 'user' | 'assistant' | 'error'; text: string }[]>([]);
  const [input, setInput] = useState('');
  const [waiting, setWaiting] = useState(false);
  const session = useRef<string | null>(null);
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );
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
      setMessages((list) => [
        ...list,
        {
          role: 'error',
          text:
            t('common.error', { message: shownError(failure) }) +
            (isLoginError(text) ? `\n\n${t('fileChat.loginHint')}` : ''),
        },
      ]);
    } finally {
      if (open.current) setWaiting(false);
    }
  };
  return (
    <aside className="fv-panel chat-panel">
      <h3>
        {t('fileChat.title')} <span className="muted small">{t('fileChat.mode')}</span>
      </h3>
      {messages.length === 0 ? <p className="muted">{t('fileChat.empty')}</p> : null}
      {messages.map((message, i) => (
        <div key={i} className={`chat-msg ${message.role}`}>
          {message.text}
        </div>
      ))}
      {waiting ? <p className="muted">{t('fileChat.working')}</p> : null}
      <TextArea
        value={input}
        aria-label={t('fileChat.title')}
        onChange={(event) => setInput(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            void send();
          }
        }}
      />
      <Button variant="primary" icon={Send} busy={waiting} disabled={input.trim() === ''} onClick={send}>
        {t('common.send')}
      </Button>
    </aside>
  );
}
