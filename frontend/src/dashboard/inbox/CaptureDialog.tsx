// The capture dialog: a note with an optional link dropped into the
// workspace inbox. It closes 800 ms after the note is saved.

import { useRef, useState } from 'react';

import { captureNote } from '../../shared/api/inbox';
import { Button, Dialog, TextArea, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { useRowAction } from '../../shared/useRowAction';

export const CAPTURE_CLOSE_MS = 800;

export function CaptureDialog({ onClose, onCaptured }: { onClose: () => void; onCaptured: () => void }) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const [link, setLink] = useState('');
  const [done, setDone] = useState(false);
  const { busy, error, run } = useRowAction();
  const area = useRef<HTMLTextAreaElement>(null);

  const submit = async () => {
    if (busy || done || text.trim() === '') return;
    await run(
      () => captureNote(text.trim(), link.trim() === '' ? null : link.trim()),
      () => {
        setDone(true);
        setTimeout(() => {
          onCaptured();
          onClose();
        }, CAPTURE_CLOSE_MS);
      },
    );
  };
  return (
    <Dialog
      title={t('capture.title')}
      onClose={onClose}
      className="capture"
      initialFocus={area}
      actions={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            className="capture-submit"
            disabled={done || text.trim() === ''}
            busy={busy}
            onClick={() => void submit()}
          >
            {busy ? t('capture.submitting') : t('capture.submit')}
          </Button>
        </>
      }
    >
      <TextArea
        ref={area}
        rows={5}
        value={text}
        placeholder={t('capture.placeholder')}
        label={t('capture.text')}
        note={t('capture.required')}
        onChange={(event) => setText(event.target.value)}
      />
      <TextField
        value={link}
        placeholder={t('capture.urlPlaceholder')}
        label={t('capture.link')}
        note={t('capture.optional')}
        onChange={(event) => setLink(event.target.value)}
      />
      {done ? (
        <div className="ok" role="status">
          {t('capture.done')}
        </div>
      ) : null}
      {error ? (
        <div className="error" role="alert">
          {error}
        </div>
      ) : null}
    </Dialog>
  );
}
