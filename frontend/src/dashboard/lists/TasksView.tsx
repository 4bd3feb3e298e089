// My tasks: the open tasks of every project with a check box that moves a
// task to its board's done column (and an undo of the last one), and the
// closed tasks with a way back.

import { Bot, ChevronDown, ChevronRight, ListChecks } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';

import { type ProjectTasks, allTasks, moveTask, projectDetail, readTasks } from '../../shared/api';
import { sessionReviewPeek } from '../../shared/api/review';
import { Button, Checkbox, EmptyState, Icon, LoadFailed } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { formatDate } from '../../shared/dates';
import { limited, useOpenLists } from '../../shared/limit';
import { shownError } from '../../shared/ipc';
import { useLoad } from '../../shared/loading';
import { plainLine, resolveLink } from '../shell/links';
import { type Completion, type OpenRow, agentHints, closedRows, hintKey, openRows, undoMove } from './tasks';
import { reportError } from '../../shared/notices';

export interface TasksViewProps {
  refreshToken: number;
  onOpenProject: (path: string, highlightTask: string) => void;
  onOpenFile: (path: string) => void;
  onOpenInbox: () => void;
}

function bySection<T extends { project: string }>(rows: readonly T[]): { project: string; rows: T[] }[] {
  const sections: { project: string; rows: T[] }[] = [];
  for (const row of rows) {
    const section = sections.find((entry) => entry.project === row.project);
    if (section) section.rows.push(row);
    else sections.push({ project: row.project, rows: [row] });
  }
  return sections;
}

const lastPart = (link: string) => (link.split('/').at(-1) ?? link).replace(/\.md$/, '');

export function TasksView({ refreshToken, onOpenProject, onOpenFile, onOpenInbox }: TasksViewProps) {
  const { t } = useI18n();
  const [reload, setReload] = useState(0);
  const load = useLoad<ProjectTasks[]>(allTasks, 'tasks', `${refreshToken}:${reload}`);
  const [busy, setBusy] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const [last, setLast] = useState<Completion | null>(null);
  const [showClosed, setShowClosed] = useState(false);
  const [hints, setHints] = useState<ReadonlySet<string>>(new Set());
  const lists = useOpenLists();
  const again = useCallback(() => setReload((n) => n + 1), []);
  useEffect(() => {
    sessionReviewPeek().then(
      (proposals) => setHints(agentHints(proposals)),
      () => setHints(new Set()),
    );
  }, [refreshToken, reload]);

  if (load.state === 'loading') return <div className="muted">{t('common.loading')}</div>;
  if (load.state === 'failed') {
    return (
      <div className="tasks-view">
        <h1>{t('tasks.title')}</h1>
        <LoadFailed title={t('tasks.loadFailed')} error={load.error} onRetry={load.retry} />
      </div>
    );
  }
  const boards = load.value;
  const unread = boards.filter((board) => board.error);
  const open = openRows(boards);
  const closed = closedRows(boards);

  const run = async (work: () => Promise<void>, failKey: string) => {
    setMoving(true);
    try {
      await work();
    } catch (error) {
      reportError(t(failKey, { message: shownError(error) }));
    } finally {
      setMoving(false);
      setBusy(null);
    }
  };
  const complete = (row: OpenRow) => {
    if (!row.doneTarget || moving) return;
    const target = row.doneTarget;
    setBusy(row.key);
    void run(async () => {
      await moveTask(row.dir, row.column, row.columnIndex, target.column, target.index);
      setLast({
        dir: row.dir,
        text: row.task.text,
        fromColumn: row.column,
        fromIndex: row.columnIndex,
        doneColumn: target.column,
        doneIndex: target.index,
      });
      again();
    }, 'tasks.completeFailed');
  };
  const undo = () => {
    if (!last || moving) return;
    void run(async () => {
      const board = await readTasks(`${last.dir}/TASKS.md`);
      const move = undoMove(board, last);
      if (!move) {
        setLast(null);
        reportError(t('tasks.changedMeanwhile'));
        return;
      }
      await moveTask(last.dir, move.fromColumn, move.fromIndex, move.toColumn, move.toIndex);
      setLast(null);
      again();
    }, 'common.undoFailed');
  };
  const openLink = async (dir: string, project: string, link: string) => {
    try {
      const detail = await projectDetail(dir);
      const file = resolveLink(detail.files, link);
      if (file) onOpenFile(file.path);
      else reportError(t('tasks.linkMissing', { link, project }));
    } catch (error) {
      reportError(t('tasks.openFailed', { message: shownError(error) }));
    }
  };

  return (
    <div className="tasks-view">
      <h1>{t('tasks.title')}</h1>
      <p className="muted">{t('tasks.subtitle', { count: open.length })}</p>
      {last ? (
        <div className="callout">
          {t('tasks.movedTo', {
            task: t('common.quote', { text: last.text }),
            column: t('common.quote', { text: last.doneColumn }),
          })}{' '}
          <Button size="sm" disabled={moving} onClick={undo}>
            {t('common.undo')}
          </Button>
        </div>
      ) : null}
      {unread.map((board) => (
        <LoadFailed
          key={board.path}
          inline
          title={t('tasks.boardFailed', { project: board.project })}
          error={board.error}
          onRetry={load.retry}
        />
      ))}
      {open.length === 0 && unread.length === 0 ? (
        <EmptyState icon={ListChecks} title={t('tasks.empty')}>
          {t('tasks.emptyNext')}
        </EmptyState>
      ) : null}
      {bySection(open).map((section) => {
        const rows = limited(section.rows, lists.isOpen(section.project));
        return (
          <section key={section.project} className="card">
            <h3>{section.project}</h3>
            {rows.shown.map((row) => (
              <div
                key={row.key}
                className="task-row"
                onClick={() => onOpenProject(`${row.dir}/_project.md`, row.task.text)}
              >
                <span className="task-check-wrap" onClick={(event) => event.stopPropagation()}>
                  <Checkbox
                    className="task-check"
                    checked={busy === row.key}
                    disabled={moving || !row.doneTarget}
                    aria-label={t('tasks.markDoneTask', { task: row.task.text })}
                    title={
                      row.doneTarget
                        ? t('tasks.markDone', { column: t('common.quote', { text: row.doneTarget.column }) })
                        : t('tasks.noDoneColumn')
                    }
                    onChange={() => complete(row)}
                  />
                </span>
                <div className="task-body">
                  <div>{plainLine(row.task.shown ?? row.task.text)}</div>
                  <div className="muted small">
                    {row.task.assignee ? `@${row.task.assignee} · ` : ''}
                    {row.column}
                    {row.task.due ? ` · ${t('tasks.due', { date: formatDate(row.task.due) })}` : ''}
                  </div>
                </div>
                {hints.has(hintKey(row.project, row.task.text)) ? (
                  <Button
                    size="sm"
                    variant="quiet"
                    icon={Bot}
                    className="task-hint"
                    title={t('tasks.agentHintTitle')}
                    onClick={(event) => {
                      event.stopPropagation();
                      onOpenInbox();
                    }}
                  >
                    {t('tasks.agentHint')}
                  </Button>
                ) : null}
                {row.task.links.length > 0 ? (
                  <Button
                    variant="link"
                    className="task-link"
                    title={t('tasks.openLink', { link: row.task.links[0] })}
                    onClick={(event) => {
                      event.stopPropagation();
                      void openLink(row.dir, row.project, row.task.links[0]);
                    }}
                  >
                    {lastPart(row.task.links[0])}
                  </Button>
                ) : null}
              </div>
            ))}
            {rows.hidden > 0 || lists.isOpen(section.project) ? (
              <Button variant="link" className="tasks-more" onClick={() => lists.toggle(section.project)}>
                {lists.isOpen(section.project) ? t('common.showLess') : t('common.showMore', { count: rows.hidden })}
              </Button>
            ) : null}
          </section>
        );
      })}
      {closed.length > 0 ? (
        <>
          <Button
            variant="link"
            className="closed-toggle"
            aria-expanded={showClosed}
            onClick={() => setShowClosed((value) => !value)}
          >
            <Icon icon={showClosed ? ChevronDown : ChevronRight} size="sm" />
            <span>
              {t('tasks.closed')} <span className="mono">{closed.length}</span>
            </span>
          </Button>
          {showClosed
            ? bySection(closed).map((section) => (
                <section key={section.project} className="card">
                  {section.rows.map((row) => (
                    <div
                      key={`${row.column}\u0000${row.columnIndex}`}
                      className="task-row closed"
                      onClick={() => onOpenProject(`${row.dir}/_project.md`, row.task.text)}
                    >
                      <div className="task-body">
                        <div>{plainLine(row.task.shown ?? row.task.text)}</div>
                        <div className="muted small">
                          {row.project} · {row.column}
                        </div>
                      </div>
                      {row.reopenTarget ? (
                        <Button
                          size="sm"
                          disabled={moving}
                          title={t('tasks.moveBack', { column: t('common.quote', { text: row.reopenTarget.column }) })}
                          onClick={(event) => {
                            event.stopPropagation();
                            const target = row.reopenTarget!;
                            void run(async () => {
                              await moveTask(row.dir, row.column, row.columnIndex, target.column, 0);
                              again();
                            }, 'tasks.reopenFailed');
                          }}
                        >
                          {t('tasks.restore')}
                        </Button>
                      ) : null}
                    </div>
                  ))}
                </section>
              ))
            : null}
        </>
      ) : null}
    </div>
  );
}
