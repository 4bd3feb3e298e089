// The capture dialog: a note with an optional link dropped into the
// workspace inbox. It closes 800 ms after the note is saved.

import { useEffect, useRef, useState } from 'react';

import { captureNote } from '../../shared/api/inbox';
import { useI18n } from '../../shared/core';
import { errorText } from '../../shared/ipc';

export const CAPTURE_CLOSE_MS = 800;

export function CaptureDialog({ onClose, onCaptured }: { onClose: () => void; onCaptured: () => void }) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const [link, setLink] = useState('');
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);

  const submit = async () => {
    if (busy || done || text.trim() === '') return;
    setBusy(true);
    setError(null);
    try {
      await captureNote(text.trim(), link.trim() === '' ? null : link.trim());
      setDone(true);
      setTimeout(() => { onCaptured(); onClose(); }, CAPTURE_CLOSE_MS);
    } catch (failure) {
      setError(t('common.error', { message: errorText(failure) }));
    } finally {
      setBusy(false);
    }
  };
  const onKey = (event: React.KeyboardEvent) => { if (event.key === 'Escape') onClose(); };

  return (
    <div className="modal-back" onClick={onClose}>
      <div className="modal capture" role="dialog" aria-label={t('capture.title')} onClick={(event) => event.stopPropagation()}>
        <h3>{t('capture.title')}</h3>
        <label className="field">
          <span>{t('capture.text')} <span className="muted small">{t('capture.required')}</span></span>
          <textarea ref={area} rows={5} value={text} placeholder={t('capture.placeholder')}
                    onChange={(event) => setText(event.target.value)} onKeyDown={onKey} />
        </label>
        <label className="field">
          <span>{t('capture.link')} <span className="muted small">{t('capture.optional')}</span></span>
          <input value={link} placeholder={t('capture.urlPlaceholder')}
                 onChange={(event) => setLink(event.target.value)} onKeyDown={onKey} />
        </label>
        {done ? <div className="ok">{t('capture.done')}</div> : null}
        {error ? <div className="error">{error}</div> : null}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>{t('common.cancel')}</button>
          <button type="button" className="btn-primary capture-submit" disabled={busy || done || text.trim() === ''}
                  onClick={() => void submit()}>
            {busy ? t('capture.submitting') : t('capture.submit')}
          </button>
        </div>
      </div>
    </div>
  );
}
