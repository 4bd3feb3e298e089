// The first curation of a project from its agents' session history: the
// full card of an empty project (description hint and run button) or the
// link line inside the curation card. The state lives in the page-wide
// bootstrap store, so a run started in another view shows here too.

import { History } from 'lucide-react';
import { Fragment, useEffect, useState } from 'react';

import type { TaskBoard } from '../../shared/api';
import { Button, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { bootstrapMessage, bootstrapStore, hasFindings, useBootstrapEntry } from '../shell/bootstrap_store';

// A project is empty while its board has no task and no file lies in a
// knowledge folder.
export function projectIsEmpty(tasks: TaskBoard, files: { path: string; group: string }[]): boolean {
  if (tasks.columns.some((column) => column.tasks.length > 0)) return false;
  return !files.some((file) => file.group === 'knowledge' || file.path.split('/').includes('knowledge'));
}

export function BootstrapCard({
  folder,
  full,
  onOpenInbox,
}: {
  folder: string;
  full: boolean;
  onOpenInbox: () => void;
}) {
  const { t } = useI18n();
  const [hint, setHint] = useState('');
  const entry = useBootstrapEntry(folder);
  useEffect(() => bootstrapStore.attach(folder), [folder]);

  const running = entry?.running ?? false;
  const message = bootstrapMessage(entry, t);
  const run = () => void bootstrapStore.run(folder, hint);
  const inbox = hasFindings(entry) ? (
    <Button variant="link" onClick={onOpenInbox}>
      {t('bootstrap.openInbox')}
    </Button>
  ) : null;

  if (!full) {
    return (
      <p className="pv-bootstrap-link">
        <Button variant="link" disabled={running} onClick={run}>
          {t('bootstrap.again')}
        </Button>
        {message ? (
          <Fragment>
            {' · '}
            <span className={running ? 'muted spin-text' : 'muted'}>{message}</span>
          </Fragment>
        ) : null}
        {inbox ? (
          <Fragment>
            {' · '}
            {inbox}
          </Fragment>
        ) : null}
      </p>
    );
  }
  const showNote = hint.trim() === '' && !running && !entry?.done;
  return (
    <section className="card pv-bootstrap">
      <b>{t('bootstrap.title')}</b>
      <p className="muted">{t('bootstrap.text')}</p>
      <div className="pv-row">
        <TextField
          value={hint}
          disabled={running}
          placeholder={t('bootstrap.hintPlaceholder')}
          aria-label={t('bootstrap.hintLabel')}
          onChange={(event) => setHint(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !running) run();
          }}
        />
        <Button variant="primary" icon={History} busy={running} onClick={run}>
          {t('bootstrap.run')}
        </Button>
      </div>
      {showNote ? <p className="muted small">{t('bootstrap.hintNote')}</p> : null}
      {message ? <p className={running ? 'pv-bootstrap-msg running' : 'pv-bootstrap-msg'}>{message}</p> : null}
      {inbox}
    </section>
  );
}
