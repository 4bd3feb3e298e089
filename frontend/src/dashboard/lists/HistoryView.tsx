// History: the activity log of the user's decisions by day, each with the
// one-click undo its entry allows.

import { useState } from 'react';

import { type Activity, activityList } from '../../shared/api/activity';
import { Button, LoadFailed, Select } from '../../shared/controls';
import { collator, useI18n } from '../../shared/core';
import { shownError } from '../../shared/ipc';
import { useLoad } from '../../shared/loading';
import { useEvents } from '../shell/events';
import { byDay, canUndo, clockTime, entrySentence, runUndo } from './history';

export interface HistoryViewProps {
  refreshToken: number;
  onOpenFile: (path: string) => void;
}

export function HistoryView({ refreshToken, onOpenFile }: HistoryViewProps) {
  const { t } = useI18n();
  const [project, setProject] = useState('');
  const [undoing, setUndoing] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const load = useLoad<Activity[]>(() => activityList(null), 'history', refreshToken);
  const read = load.reload;
  useEvents(['curation-changed'], read);

  if (load.state === 'loading') return <div className="muted">{t('common.loading')}</div>;
  if (load.state === 'failed') {
    return (
      <div className="history-view">
        <h1>{t('history.title')}</h1>
        <LoadFailed title={t('history.loadFailed')} error={load.error} onRetry={load.retry} />
      </div>
    );
  }
  const entries = load.value;
  const projects = [...new Set(entries.map((entry) => entry.project).filter((p): p is string => !!p))].sort((a, b) =>
    collator('pl').compare(a, b),
  );
  const shown = project ? entries.filter((entry) => entry.project === project) : entries;

  const undo = async (entry: Activity) => {
    if (undoing !== null || !entry.undo || !canUndo(entry)) return;
    setUndoing(entry.id);
    setErrors(({ [entry.id]: _cleared, ...rest }) => rest);
    try {
      await runUndo(entry.undo);
      read();
    } catch (error) {
      setErrors((all) => ({ ...all, [entry.id]: t('history.undoFailed', { reason: shownError(error) }) }));
    } finally {
      setUndoing(null);
    }
  };

  return (
    <div className="history-view">
      <div className="hv-head">
        <div>
          <h1>{t('history.title')}</h1>
          <p className="muted">{t('history.subtitle')}</p>
        </div>
        {projects.length > 1 ? (
          <label>
            {t('history.projectFilter')}{' '}
            <Select value={project} onChange={(event) => setProject(event.target.value)}>
              <option value="">{t('history.allProjects')}</option>
              {projects.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </Select>
          </label>
        ) : null}
      </div>
      {shown.length === 0 ? <p className="muted">{t('history.empty')}</p> : null}
      {byDay(shown).map((group) => (
        <section key={group.entries[0].id} className="card">
          <h3>{group.day}</h3>
          {group.entries.map((entry) => (
            <div key={entry.id} className={entry.undone_at ? 'hist-entry hist-undone' : 'hist-entry'}>
              <span className="mono muted">{clockTime(entry.ts)}</span>
              <div className="hist-text">
                <div>{entrySentence(entry)}</div>
                {!project && entry.project ? <div className="muted small">{entry.project}</div> : null}
                {errors[entry.id] ? <div className="error small">{errors[entry.id]}</div> : null}
              </div>
              {entry.target && !entry.undone_at ? (
                <Button size="sm" onClick={() => onOpenFile(entry.target!)}>
                  {t('common.open')}
                </Button>
              ) : null}
              {entry.undone_at ? (
                <span className="muted small">{t('history.undoneAt', { time: clockTime(entry.undone_at) })}</span>
              ) : canUndo(entry) ? (
                <Button
                  size="sm"
                  className="hist-undo"
                  disabled={undoing !== null}
                  title={
                    entry.kind === 'fact_share' || entry.kind === 'doc_fact_share'
                      ? t('history.undoShareHint')
                      : undefined
                  }
                  onClick={() => void undo(entry)}
                >
                  {t('common.undo')}
                </Button>
              ) : null}
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}
