// The TASKS.md board with pointer and keyboard drag and drop.

import { type ProjectView as Detail } from '../../shared/api';
import { useI18n } from '../../shared/core';
import { Button } from '../../shared/controls';
import { formatDate } from '../../shared/dates';
import { limited, useOpenLists } from '../../shared/limit';
import { InlineMarkdown } from '../shell/InlineMarkdown';
import { resolveLink } from '../shell/links';
import { columnColour } from './board';
import { useBoard } from './useBoard';

export function Board({
  detail,
  folder,
  highlight,
  onOpenFile,
  onReload,
}: {
  detail: Detail;
  folder: string;
  highlight?: string;
  onOpenFile: (path: string) => void;
  onReload: () => void;
}) {
  const { t } = useI18n();
  const { boardRef, columns, shown, dragged, picked, flash, overlay, taskOf, onPointerDown, onKeyDown } = useBoard({
    detail,
    folder,
    highlight,
    onReload,
  });
  const lists = useOpenLists();

  const card = (id: string, extra = '') => {
    const task = taskOf(id);
    if (!task) return null;
    // A link that stands inside the shown text is drawn there; the line
    // under the text names the first other one, the task's attachment.
    const link = task.links
      .filter((target) => !(task.shown ?? '').includes(`[[${target}`))
      .map((target) => ({ target, file: resolveLink(detail.files, target) }));
    const first = link.find((entry) => entry.file) ?? link[0];
    const classes = [
      'ktask',
      task.done ? 'done' : '',
      dragged === id ? 'ktask--ghost' : '',
      picked === id ? 'ktask--picked' : '',
      flash === id ? 'ktask--flash' : '',
      extra,
    ]
      .filter(Boolean)
      .join(' ');
    return (
      <div
        key={id + extra}
        className={classes}
        data-id={id}
        data-text={task.text}
        tabIndex={0}
        role="group"
        aria-current={picked === id ? 'true' : undefined}
        onPointerDown={extra ? undefined : (event) => onPointerDown(event, id)}
        onKeyDown={extra ? undefined : (event) => onKeyDown(event, id)}
      >
        <div className="ktask-text">
          <InlineMarkdown line={task.shown ?? task.text} files={detail.files} onOpenFile={onOpenFile} />
        </div>
        {first ? (
          first.file ? (
            <a
              href="#"
              className="ktask-link"
              onClick={(event) => {
                event.preventDefault();
                onOpenFile(first.file!.path);
              }}
            >
              {first.file.name}
            </a>
          ) : (
            <span className="ktask-link muted">{first.target}</span>
          )
        ) : null}
        {task.assignee || task.due || task.priority ? (
          <div className="ktask-meta muted">
            {[task.assignee ? `@${task.assignee}` : '', task.due ? formatDate(task.due) : '', task.priority ?? '']
              .filter(Boolean)
              .join(' · ')}
          </div>
        ) : null}
      </div>
    );
  };

  return (
    <div className="kboard" ref={boardRef}>
      {shown.map((column) => {
        // A column opens by itself for the card the board was opened to show.
        const pointed = highlight ? column.cells.findIndex((id) => taskOf(id)?.text === highlight) : -1;
        const open = lists.isOpen(column.title);
        const cells = limited(column.cells, open, undefined, pointed);
        // The card being dragged stays in sight in a column shown in part.
        if (dragged && column.cells.includes(dragged) && !cells.shown.includes(dragged)) cells.shown.push(dragged);
        return (
          <div key={column.title} className="kcol" data-title={column.title} data-id={`col:${column.title}`}>
            <div className="kcol-bar" style={{ background: columnColour(column.title) }} />
            <div className="kcol-head">
              <b>{column.title}</b> <span className="muted">{column.cells.length}</span>
            </div>
            {cells.shown.map((id) => card(id))}
            {cells.hidden > 0 || open ? (
              <Button variant="link" className="kcol-more" onClick={() => lists.toggle(column.title)}>
                {open ? t('common.showLess') : t('common.showMore', { count: cells.hidden })}
              </Button>
            ) : null}
          </div>
        );
      })}
      {columns.length === 0 ? <div className="muted">{t('projectView.noTasks')}</div> : null}
      {dragged && overlay ? (
        <div className="ktask-overlay-wrap" style={{ left: overlay.x, top: overlay.y, width: overlay.w }}>
          {card(dragged, 'ktask--overlay')}
        </div>
      ) : null}
    </div>
  );
}
