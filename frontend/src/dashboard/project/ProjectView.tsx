// The dashboard page of one project: its overview (milestones, curation,
// linked repositories, structure, orphans, knowledge, counters, STATUS.md,
// sources and the TASKS.md board), its files and its activity.

import { type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, useCallback,
         memo, useEffect, useMemo, useRef, useState } from 'react';

import { type FolderFile, type IndexStatus, type LinkedRoot, type ProjectView as Detail, type TaskItem,
         addLinkedRoot, addTask, deleteLocalFile, fixProject, indexStatus, listLinkedRoots, moveTask,
         openExternal, projectDetail, removeLinkedRoot, setProjectCuration,
         setProjectStatus } from '../../shared/api';
import { translate, useI18n } from '../../shared/core';
import { confirmDialog, openDialog } from '../../shared/dialog';
import { errorText } from '../../shared/ipc';
import { PROJECT_STATUS, type ProjectStatus, fileStatusLabel } from '../../shared/labels';
import { daysUntil, relativeTime } from '../../shared/texts';
import { useEvents } from '../shell/events';
import { AskDecisionDialog, DecisionFeed } from '../portal/Decisions';
import { getIdentity } from '../../shared/api';
import type { ProjectSection } from '../shell/views';
import { type DropTarget, type LocalColumn, MoveSender, type TaskMove, cellOrigin, columnColour,
         dragOver, dropMove, keyDrop, keyStep, localColumns } from './board';
import { BootstrapCard, projectIsEmpty } from './BootstrapCard';
import { FileBadge } from '../shell/FileBadge';
import { InlineMarkdown } from '../shell/InlineMarkdown';
import { attachLink, firstOf, resolveLink } from '../shell/links';

export interface ProjectViewProps {
  path: string;
  section: ProjectSection;
  query: string;
  highlightTask?: string;
  refreshToken: number;
  onOpenFile: (path: string) => void;
  onOpenReview?: (path: string) => void;
  onOpenInbox: () => void;
  onRunAgent: (folder: string, label?: string) => void;
  onDeleted: () => void;
}

export function projectFolder(path: string): string {
  return path.replace(/\/_project\.md$/, '').replace(/\/+$/, '');
}

export function folderName(folder: string): string {
  return folder.split(/[/\\]/).filter(Boolean).at(-1) ?? '';
}

// The short tag of a file name: its extension, upper case, 3 characters.
export function fileTag(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : 'md').toUpperCase().slice(0, 3) || 'MD';
}

const todayText = () => {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
};

export function milestoneDate(date: string): string {
  const at = new Date(`${date}T00:00:00`);
  if (Number.isNaN(at.getTime())) return date;
  return `${translate(`dates.weekdayShort.${at.getDay()}`)} ${at.getDate()}.${at.getMonth() + 1}`;
}

function StatusBadge({ status }: { status: string | null }) {
  const badge = status ? PROJECT_STATUS[status as ProjectStatus] : undefined;
  return <span className={`badge ${badge?.cls ?? 'b-gray'}`}>{badge?.label ?? status ?? '—'}</span>;
}

// How many rows of a long list to render now: the first `first` with the
// view, the rest in steps of `step`, one step per task after it, so a list
// of thousands of rows never holds back the view's first frame (the board
// below it included) and the page stays responsive while it fills in.
export function useRowsInSteps(total: number, first = 100, step = 500): number {
  const [shown, setShown] = useState(first);
  useEffect(() => {
    if (shown >= total) return undefined;
    const timer = setTimeout(() => setShown((n) => n + step), 0);
    return () => clearTimeout(timer);
  }, [shown, total, step]);
  return Math.min(shown, total);
}

// One row of the sources card; rows already on screen stay as they are
// while the rest of a long list fills in.
const SourceRow = memo(function SourceRow({ file, folder, onOpenFile }: {
  file: IndexStatus['files'][number]; folder: string; onOpenFile: (path: string) => void;
}) {
  const { t } = useI18n();
  return (
    <div className="pv-source link" onClick={() => onOpenFile(`${folder}/${file.rel_path}`)}>
      <span className="tag">{fileTag(file.rel_path)}</span>
      <span>{file.rel_path.replace(/^sources\//, '')}</span>
      <span className="muted small">
        {file.status === 'ok' ? t('projectView.chunks', { count: file.chunks })
          : file.status === 'skipped' ? file.reason : file.status}
      </span>
      <span className={`badge ${file.status === 'ok' ? 'b-green' : file.status === 'skipped' ? 'b-amber' : 'b-gray'}`}>
        {file.status === 'ok' ? t('projectView.indexedBadge')
          : file.status === 'skipped' ? t('projectView.skippedBadge') : file.status}
      </span>
    </div>
  );
});

const FILE_GROUP_ORDER = ['review', 'new', 'draft', 'done', 'stale'];

export function ProjectView(props: ProjectViewProps) {
  const { t } = useI18n();
  const { path, refreshToken } = props;
  const folder = projectFolder(path);
  const name = folderName(folder);
  const [detail, setDetail] = useState<Detail | null>(null);
  const [index, setIndex] = useState<IndexStatus | null>(null);
  const [roots, setRoots] = useState<LinkedRoot[]>([]);
  const [reload, setReload] = useState(0);
  const [menu, setMenu] = useState(false);
  const [adding, setAdding] = useState<{ link: string | null } | null>(null);
  const [asking, setAsking] = useState<{ me: number | null } | null>(null);
  const live = useRef(path);
  live.current = path;

  const again = useCallback(() => setReload((n) => n + 1), []);
  useEffect(() => {
    const asked = path;
    projectDetail(path).then((next) => { if (live.current === asked) setDetail(next); }, () => {});
  }, [path, refreshToken, reload]);
  const readIndex = useCallback(() => indexStatus(folder).then(setIndex, () => setIndex(null)), [folder]);
  const readRoots = useCallback(
    () => listLinkedRoots().then((list) => setRoots(list.filter((root) => root.project === name)), () => setRoots([])),
    [name]);
  useEffect(() => { void readIndex(); void readRoots(); }, [readIndex, readRoots, refreshToken]);
  useEvents(['index-updated'], () => void readIndex());

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(false);
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [menu]);

  if (!detail) return <div className="pv-loading muted">{t('projectView.loading')}</div>;
  const meta = detail.meta;
  const section = props.section;

  const act = async (run: () => Promise<unknown>, failKey: string) => {
    try {
      await run();
      again();
    } catch (error) {
      window.alert(t(failKey, { message: errorText(error) }));
    }
  };
  const archive = async () => {
    setMenu(false);
    if (meta.status === 'archived') {
      await act(() => setProjectStatus(folder, 'on-hold'), 'projectView.unarchiveFailed');
      return;
    }
    if (!(await confirmDialog(t('projectView.archiveConfirm')).catch(() => false))) return;
    await act(() => setProjectStatus(folder, 'archived'), 'projectView.archiveFailed');
  };

  return (
    <div className="pv" data-section={section}>
      <div className="pv-head">
        <div className="pv-titles">
          <h1>{meta.title || name}</h1>
          {meta.brief || section === 'overview' ? <div className="pv-sub muted">{meta.brief}</div> : null}
        </div>
        <button type="button" className="btn-primary" onClick={() => props.onRunAgent(folder, name || undefined)}>
          {t('projectView.runAgent')}
        </button>
        {meta.cloud_id && meta.sharing === 'active' ? (
          <button type="button" className="btn" id="pv-ask"
                  onClick={() => getIdentity().then((id) => setAsking({ me: id?.id ?? null }), () => setAsking({ me: null }))}>
            {t('projectView.askDecision')}
          </button>
        ) : null}
        <StatusBadge status={meta.status} />
        <div className="pv-menu" onMouseDown={(event) => event.stopPropagation()}>
          <button type="button" className="btn" onClick={() => setMenu((open) => !open)}>{t('projectView.actions')} ▾</button>
          {menu ? (
            <div className="menu">
              <button type="button" onClick={archive}>
                {meta.status === 'archived' ? t('projectView.unarchive') : t('projectView.archive')}
              </button>
            </div>
          ) : null}
        </div>
      </div>
      {section === 'overview' ? (
        <Overview {...props} detail={detail} folder={folder} index={index} roots={roots}
                  onReload={again} onReadRoots={readRoots} onAddTask={(link) => setAdding({ link })} act={act} />
      ) : section === 'files' ? (
        <FilesSection detail={detail} folder={folder} query={props.query} onOpenFile={props.onOpenFile}
                      onOpenReview={props.onOpenReview} onReload={again} />
      ) : (
        <ActivitySection detail={detail} refreshToken={refreshToken} onOpenFile={props.onOpenFile} />
      )}
      {asking && meta.cloud_id ? (
        <AskDecisionDialog cloudId={meta.cloud_id} project={meta.title || name} me={asking.me}
                           onClose={() => setAsking(null)} />
      ) : null}
      {adding ? (
        <AddTaskDialog folder={folder} columns={detail.tasks.columns.map((column) => column.title)}
                       link={adding.link} onClose={() => setAdding(null)}
                       onAdded={() => { setAdding(null); again(); }} />
      ) : null}
    </div>
  );
}

interface OverviewProps extends ProjectViewProps {
  detail: Detail;
  folder: string;
  index: IndexStatus | null;
  roots: LinkedRoot[];
  onReload: () => void;
  onReadRoots: () => Promise<unknown>;
  onAddTask: (link: string | null) => void;
  act: (run: () => Promise<unknown>, failKey: string) => Promise<void>;
}

function Overview(props: OverviewProps) {
  const { t } = useI18n();
  const { detail, folder } = props;
  const meta = detail.meta;
  const [moreOrphans, setMoreOrphans] = useState(false);
  const [allFacts, setAllFacts] = useState(false);
  const [showSkipped, setShowSkipped] = useState(false);
  const today = todayText();
  const columns = detail.tasks.columns;
  const allTasks = columns.flatMap((column) => column.tasks);
  const done = allTasks.filter((task) => task.done).length;
  const inProgress = columns.filter((column) => /trakcie|progress/i.test(column.title))
    .reduce((n, column) => n + column.tasks.length, 0);
  const days = daysUntil(meta.deadline);
  const errors = detail.health.missing.filter((item) => item.severity === 'error');
  const orphans = firstOf(detail.orphans, 2, moreOrphans);
  const facts = firstOf(meta.team_fact_files, 6, allFacts);
  const knowledgeCount = meta.team_facts + meta.private_facts.length;
  const empty = projectIsEmpty(detail.tasks, detail.files);

  const fix = async () => {
    try {
      const made = await fixProject(folder);
      props.onReload();
      window.alert(made.length ? t('projectView.fixed', { files: made.map((p) => p.split('/').at(-1)).join(', ') })
        : t('projectView.nothingFixed'));
    } catch (error) {
      window.alert(t('projectView.fixFailed', { message: errorText(error) }));
    }
  };
  const linkRepo = async () => {
    const chosen = await openDialog({ directory: true }).catch(() => null);
    if (typeof chosen !== 'string') return;
    try {
      await addLinkedRoot(chosen, folderName(folder));
    } catch (error) {
      window.alert(errorText(error));
    }
    await props.onReadRoots();
  };

  const sourceRows = (props.index?.files ?? []).filter((file) => showSkipped || file.status === 'ok');
  const sourcesShown = useRowsInSteps(sourceRows.length);
  return (
    <div className="pv-overview">
      {meta.milestones.length > 0 || meta.deadline ? (
        <section className="card pv-milestones">
          <h3>{t('projectView.milestones')} <span className="muted">· _project.md</span></h3>
          {meta.milestones.map((milestone, i) => (
            <div key={i} className={milestone.date < today ? 'pv-ms past' : 'pv-ms'}
                 onClick={() => props.onOpenFile(props.path)}>
              <span className="mono">{milestoneDate(milestone.date)}</span> {milestone.label}
            </div>
          ))}
          {meta.deadline ? (
            <div className="pv-ms deadline" onClick={() => props.onOpenFile(props.path)}>
              <span className="mono">{milestoneDate(meta.deadline)}</span> {t('projectView.deadline')}
            </div>
          ) : null}
        </section>
      ) : null}
      {/* The share row, the people in the project and its manager line
          belong to the team features and take their place here. */}
      {meta.curation && empty ? <BootstrapCard folder={folder} full onOpenInbox={props.onOpenInbox} /> : null}
      <section className="card pv-curation">
        <div className="pv-row">
          <h3>{t('projectView.curation')}</h3>
          <label className="switch">
            <input type="checkbox" checked={meta.curation}
                   onChange={(event) => void props.act(() => setProjectCuration(folderName(folder), event.target.checked),
                                                      'projectView.curationFailed')} />
            {meta.curation ? t('backgroundCard.on') : t('backgroundCard.off')}
          </label>
        </div>
        <p className="muted">{meta.curation ? t('projectView.curationOnText') : t('projectView.curationOffText')}</p>
        {meta.curation && props.roots.length > 0 ? <p className="muted">{t('projectView.linkedLens')}</p> : null}
        {meta.curation && !empty ? <BootstrapCard folder={folder} full={false} onOpenInbox={props.onOpenInbox} /> : null}
        {meta.curation ? (
          <>
            {props.roots.map((root) => (
              <div key={root.path} className="pv-root" title={root.path}>
                <span className="tag">{t('projectView.external')}</span>
                <span>…/{root.path.split('/').filter(Boolean).slice(-2).join('/')}</span>
                <button type="button" className="icon danger" title={t('projectView.unlinkRepo')}
                        aria-label={t('projectView.unlinkRepo')}
                        onClick={() => void removeLinkedRoot(root.path, folderName(folder)).catch(() => {})
                          .then(props.onReadRoots)}>
                  ×
                </button>
              </div>
            ))}
            <button type="button" className="link" onClick={linkRepo}>{t('projectView.linkRepo')}</button>
          </>
        ) : null}
      </section>
      {!detail.health.complete && errors.length > 0 ? (
        <section className="callout red">
          <b>{t('projectView.incomplete', { score: detail.health.score })}</b>
          <ul>{errors.map((item) => <li key={item.code}>{item.label}</li>)}</ul>
          <button type="button" className="btn" onClick={fix}>{t('projectView.fix')}</button>
        </section>
      ) : null}
      {detail.orphans.length > 0 ? (
        <section className="callout amber pv-orphans">
          <b>{t('projectView.orphans', { count: detail.orphans.length })}</b>
          {orphans.rows.map((file) => (
            <div key={file.path} className="pv-orphan">
              <span className="tag">{fileTag(file.name)}</span>
              <span className="link" onClick={() => props.onOpenFile(file.path)}>{file.name}</span>
              <button type="button" className="btn small" onClick={() => props.onAddTask(attachLink(folder, file))}>
                {t('projectView.attach')}
              </button>
            </div>
          ))}
          {detail.orphans.length > 2 ? (
            <button type="button" className="link" onClick={() => setMoreOrphans((open) => !open)}>
              {moreOrphans ? t('projectView.collapse') : t('projectView.moreCount', { count: orphans.more })}
            </button>
          ) : null}
        </section>
      ) : null}
      <section className="card pv-knowledge">
        <h3>{t('projectView.knowledge')}</h3>
        {knowledgeCount === 0 ? (
          <p className="muted">{meta.curation ? t('projectView.emptyCurated') : t('projectView.emptyUncurated')}</p>
        ) : (
          <p>
            {t('projectView.knowledgeLine', { team: meta.team_facts, mine: meta.private_facts.length, asks: '' })}{' '}
            <button type="button" className="link" onClick={props.onOpenInbox}>{t('projectView.factsInInbox')}</button>
          </p>
        )}
        {facts.rows.map((file) => (
          <div key={file} className="pv-fact link" onClick={() => props.onOpenFile(`${folder}/knowledge/${file}`)}>
            {file.replace(/\.md$/, '')}
          </div>
        ))}
        {meta.team_fact_files.length > 6 ? (
          <button type="button" className="link" onClick={() => setAllFacts((open) => !open)}>
            {allFacts ? t('projectView.showLess') : t('projectView.showAll', { count: meta.team_fact_files.length })}
          </button>
        ) : null}
      </section>
      {meta.private_facts.length > 0 ? (
        <section className="card pv-private">
          <h3>{t('projectView.privateTitle')}</h3>
          <p className="muted">{t('projectView.privateText')}</p>
          {meta.private_facts.map((file) => (
            <div key={file} className="pv-fact link"
                 onClick={() => props.onOpenFile(`${folder}/.mervoline/knowledge/${file}`)}>
              {file.replace(/\.md$/, '')}
            </div>
          ))}
        </section>
      ) : null}
      <div className="pv-stats muted">
        {t('projectView.stats', { done, total: allTasks.length, inProgress, files: detail.files.length })}
        {detail.filesToReview > 0 ? <> · {t('projectView.statsReview', { count: detail.filesToReview })}</> : null}
        {days === null ? null : <> · {days < 0 ? t('projectView.overdue', { count: -days })
          : days === 0 ? t('projectView.dueToday') : t('projectView.dueIn', { count: days })}</>}
      </div>
      <section className="card pv-status">
        <StatusColumn title={t('projectView.changed')} lines={detail.status_sections.changed} files={detail.files}
                      onOpenFile={props.onOpenFile} />
        <StatusColumn title={t('projectView.attention')} lines={detail.status_sections.attention} files={detail.files}
                      onOpenFile={props.onOpenFile} accent />
        <StatusColumn title={t('projectView.next')} lines={detail.status_sections.next} files={detail.files}
                      onOpenFile={props.onOpenFile} numbered />
      </section>
      <div className="pv-row">
        <h3>{t('projectView.sources')}</h3>
        <button type="button" className="btn small" onClick={() => void openExternal(`${folder}/sources`).catch(() => {})}>
          {t('projectView.finder')}
        </button>
      </div>
      <section className="card pv-sources">
        {props.index ? (
          <p>{t('projectView.indexed', { count: props.index.indexed })}</p>
        ) : <p className="muted">{t('projectView.addSources')}</p>}
        {sourceRows.slice(0, sourcesShown).map((file) => (
          <SourceRow key={file.rel_path} file={file} folder={folder} onOpenFile={props.onOpenFile} />
        ))}
        {(props.index?.skipped ?? 0) > 0 ? (
          <button type="button" className="link" onClick={() => setShowSkipped((open) => !open)}>
            {showSkipped ? t('projectView.hideSkipped') : t('projectView.showSkipped', { count: props.index!.skipped })}
          </button>
        ) : null}
      </section>
      <div className="pv-row">
        <h3>TASKS.md</h3>
        <button type="button" className="btn small" onClick={() => props.onAddTask(null)}>{t('projectView.addTask')}</button>
      </div>
      <Board detail={detail} folder={folder} highlight={props.highlightTask} onOpenFile={props.onOpenFile}
             onReload={props.onReload} />
    </div>
  );
}

function StatusColumn({ title, lines, files, onOpenFile, accent, numbered }: {
  title: string; lines: string[]; files: FolderFile[]; onOpenFile: (path: string) => void;
  accent?: boolean; numbered?: boolean;
}) {
  const { t } = useI18n();
  return (
    <div className={accent ? 'pv-status-col accent' : 'pv-status-col'}>
      <h4>{title}</h4>
      {lines.slice(0, 5).map((line, i) => (
        <div key={i} className="pv-status-line">
          {numbered ? `${i + 1}. ` : '• '}<InlineMarkdown line={line} files={files} onOpenFile={onOpenFile} />
        </div>
      ))}
      {lines.length > 5 ? <div className="muted">{t('projectView.moreItems', { count: lines.length - 5 })}</div> : null}
    </div>
  );
}

// The TASKS.md board with pointer and keyboard drag and drop.
function Board({ detail, folder, highlight, onOpenFile, onReload }: {
  detail: Detail; folder: string; highlight?: string; onOpenFile: (path: string) => void; onReload: () => void;
}) {
  const { t } = useI18n();
  const columns = detail.tasks.columns;
  const [local, setLocal] = useState<LocalColumn[] | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [overlay, setOverlay] = useState<{ x: number; y: number; w: number } | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const localRef = useRef<LocalColumn[] | null>(null);
  localRef.current = local;
  const dragging = useRef(false);
  const handled = useRef<string | null>(null);
  const boardRef = useRef<HTMLDivElement>(null);
  const sender = useMemo(() => new MoveSender(async (move: TaskMove) => {
    try {
      await moveTask(folder, move.fromColumn, move.fromIndex, move.toColumn, move.toIndex);
      onReload();
    } catch (error) {
      window.alert(translate('projectView.moveTaskFailed', { message: errorText(error) }));
    }
  }), [folder, onReload]);

  // A new board read outside a drag or a send drops the local copy.
  useEffect(() => {
    if (!dragging.current && !sender.sending) setLocal(null);
  }, [detail, sender]);

  useEffect(() => {
    if (!highlight || handled.current === highlight) return;
    handled.current = highlight;
    const card = [...(boardRef.current?.querySelectorAll<HTMLElement>('.ktask') ?? [])]
      .find((element) => element.dataset.text === highlight);
    if (!card) return;
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
    setFlash(card.dataset.id ?? null);
    const stop = setTimeout(() => setFlash(null), 2600);
    return () => clearTimeout(stop);
  }, [highlight, detail]);

  const taskOf = (id: string): TaskItem | undefined => {
    const origin = cellOrigin(id);
    return columns.find((column) => column.title === origin.column)?.tasks[origin.index];
  };
  const shown = local ?? localColumns(columns);

  const send = async (move: TaskMove | null, next: LocalColumn[]) => {
    if (!move) {
      setLocal(null);
      return;
    }
    setLocal(next);
    await sender.send(move);
    if (!dragging.current) setLocal(null);
  };

  const hitTest = (x: number, y: number, rect: DOMRect): { target: DropTarget; below: boolean } | null => {
    // The dragged card is a target too: over its own place it stays there.
    const under = document.elementsFromPoint(x, y)
      .map((element) => element.closest<HTMLElement>('.ktask:not(.ktask--overlay), .kcol'))
      .find((element) => element) ?? null;
    let hit: HTMLElement | null = under;
    if (!hit) {
      hit = [...(boardRef.current?.querySelectorAll<HTMLElement>('.ktask:not(.ktask--overlay), .kcol') ?? [])]
        .find((element) => {
          const box = element.getBoundingClientRect();
          return box.left < rect.right && box.right > rect.left && box.top < rect.bottom && box.bottom > rect.top;
        }) ?? null;
    }
    if (!hit) return null;
    if (hit.classList.contains('kcol')) {
      const cards = [...hit.querySelectorAll<HTMLElement>('.ktask')];
      if (cards.length === 0) return { target: { kind: 'column', title: hit.dataset.title ?? '' }, below: false };
      const nearest = cards.reduce((best, card) => {
        const box = card.getBoundingClientRect();
        const d = Math.abs(box.top + box.height / 2 - y);
        return d < best.d ? { card, d } : best;
      }, { card: cards[0], d: Infinity }).card;
      hit = nearest;
    }
    const box = hit.getBoundingClientRect();
    return { target: { kind: 'card', id: hit.dataset.id ?? '' }, below: rect.top > box.top + box.height / 2 };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLElement>, id: string) => {
    if (event.button !== 0 || (event.target as Element).closest('a, button')) return;
    const card = event.currentTarget;
    const start = { x: event.clientX, y: event.clientY };
    const box = card.getBoundingClientRect();
    const offset = { x: start.x - box.left, y: start.y - box.top };
    let started = false;
    let last: DropTarget | null = null;
    let working = localColumns(columns);
    const move = (e: PointerEvent) => {
      if (!started) {
        if (Math.hypot(e.clientX - start.x, e.clientY - start.y) < 8) return;
        started = true;
        dragging.current = true;
        setDragged(id);
        setLocal(working);
      }
      const rect = new DOMRect(e.clientX - offset.x, e.clientY - offset.y, box.width, box.height);
      setOverlay({ x: rect.left, y: rect.top, w: box.width });
      const hit = hitTest(e.clientX, e.clientY, rect);
      if (hit) {
        last = hit.target;
        const next = dragOver(working, id, hit.target, hit.below);
        if (next !== working) {
          working = next;
          // Right after a move to another column the card itself is the target.
          last = { kind: 'card', id };
          setLocal(next);
        }
      }
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!started) return;
      dragging.current = false;
      setDragged(null);
      setOverlay(null);
      const result = dropMove(working, id, last);
      void send(result.move, result.local);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLElement>, id: string) => {
    if (event.key === ' ' || event.key === 'Enter') {
      event.preventDefault();
      if (picked === id) {
        setPicked(null);
        dragging.current = false;
        const working = localRef.current ?? localColumns(columns);
        void send(keyDrop(working, id), working);
      } else {
        setPicked(id);
        dragging.current = true;
        setLocal(localColumns(columns));
      }
    } else if (picked === id && event.key === 'Escape') {
      setPicked(null);
      dragging.current = false;
      setLocal(null);
    } else if (picked === id && ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].includes(event.key)) {
      event.preventDefault();
      setLocal((current) => keyStep(current ?? localColumns(columns), id,
                                    event.key as 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight'));
    }
  };

  // Keeps the focus on a picked-up card when it moves to another column.
  useEffect(() => {
    if (!picked) return;
    // Ids hold a NUL, which no selector can name: compared one by one.
    [...(boardRef.current?.querySelectorAll<HTMLElement>('.ktask') ?? [])]
      .find((element) => element.dataset.id === picked)?.focus();
  }, [picked, local]);

  const card = (id: string, extra = '') => {
    const task = taskOf(id);
    if (!task) return null;
    const link = task.links.map((target) => ({ target, file: resolveLink(detail.files, target) }));
    const first = link.find((entry) => entry.file) ?? link[0];
    const classes = ['ktask', task.done ? 'done' : '', dragged === id ? 'ktask--ghost' : '',
                     picked === id ? 'ktask--picked' : '', flash === id ? 'ktask--flash' : '', extra]
      .filter(Boolean).join(' ');
    return (
      <div key={id + extra} className={classes} data-id={id} data-text={task.text} tabIndex={0}
           role="button" aria-pressed={picked === id}
           onPointerDown={extra ? undefined : (event) => onPointerDown(event, id)}
           onKeyDown={extra ? undefined : (event) => onKeyDown(event, id)}>
        <div className="ktask-text">{task.text}</div>
        {first ? (
          first.file ? (
            <a href="#" className="ktask-link" onClick={(event) => { event.preventDefault(); onOpenFile(first.file!.path); }}>
              {first.file.name}
            </a>
          ) : <span className="ktask-link muted">{first.target}</span>
        ) : null}
        {task.assignee || task.due || task.priority ? (
          <div className="ktask-meta muted">
            {[task.assignee ? `@${task.assignee}` : '', task.due ?? '', task.priority ?? ''].filter(Boolean).join(' · ')}
          </div>
        ) : null}
      </div>
    );
  };

  return (
    <div className="kboard" ref={boardRef}>
      {shown.map((column) => (
        <div key={column.title} className="kcol" data-title={column.title} data-id={`col:${column.title}`}>
          <div className="kcol-bar" style={{ background: columnColour(column.title) }} />
          <div className="kcol-head"><b>{column.title}</b> <span className="muted">{column.cells.length}</span></div>
          {column.cells.map((id) => card(id))}
        </div>
      ))}
      {columns.length === 0 ? <div className="muted">{t('projectView.noTasks')}</div> : null}
      {dragged && overlay ? (
        <div className="ktask-overlay-wrap" style={{ left: overlay.x, top: overlay.y, width: overlay.w }}>
          {card(dragged, 'ktask--overlay')}
        </div>
      ) : null}
    </div>
  );
}

function FilesSection({ detail, folder, query, onOpenFile, onOpenReview, onReload }: {
  detail: Detail; folder: string; query: string; onOpenFile: (path: string) => void;
  onOpenReview?: (path: string) => void; onReload: () => void;
}) {
  const { t } = useI18n();
  const needle = query.trim().toLowerCase();
  const files = detail.files.filter((file) => needle === '' || file.name.toLowerCase().includes(needle)
    || file.path.toLowerCase().includes(needle));
  const order = [...FILE_GROUP_ORDER];
  for (const file of files) if (file.status && !order.includes(file.status)) order.push(file.status);
  const groups = [...order.map((status) => ({ status: status as string | null, files: files.filter((f) => f.status === status) })),
                  { status: null, files: files.filter((f) => !f.status) }].filter((group) => group.files.length > 0);
  const remove = async (file: FolderFile) => {
    if (!(await confirmDialog(t('file.deleteConfirm', { name: file.name })).catch(() => false))) return;
    try {
      await deleteLocalFile(file.path);
      onReload();
    } catch (error) {
      window.alert(t('file.deleteFailed', { message: errorText(error) }));
    }
  };
  const rel = (path: string) => (path.startsWith(`${folder}/`) ? path.slice(folder.length + 1) : path);
  // Rows render in steps across the groups, in their order on the page.
  let budget = useRowsInSteps(files.length);
  const rowsOf = (group: { files: FolderFile[] }) => {
    const rows = group.files.slice(0, Math.max(budget, 0));
    budget -= rows.length;
    return rows;
  };
  return (
    <div className="pv-files">
      <h3>{t('projectView.files')}</h3>
      {groups.length === 0 ? <p className="muted">{needle ? t('projectView.noFilesFilter') : t('projectView.noFiles')}</p> : null}
      {groups.map((group) => (
        <section key={group.status ?? ''} className="card">
          <div className="group-head">
            {group.status ? fileStatusLabel(group.status) : t('projectView.noStatus')} <span className="muted">{group.files.length}</span>
          </div>
          {rowsOf(group).map((file) => (
            <div key={file.path} className="file-row"
                 onClick={() => (file.status === 'review' && onOpenReview ? onOpenReview(file.path) : onOpenFile(file.path))}>
              <span className="file-name">{file.name} <span className="muted small">{rel(file.path)}</span></span>
              <span className="file-right muted small">
                {file.status === 'review' && onOpenReview ? (
                  <span className="link" title={t('projectView.reviewHint')}>{t('projectView.review')}</span>
                ) : null}
                {file.author ? `${file.author} · ` : ''}{relativeTime(file.mtime)}
              </span>
              <FileBadge status={file.status} />
              <button type="button" className="icon danger" title={t('projectView.deleteFile')} aria-label={t('projectView.deleteFile')}
                      onClick={(event) => { event.stopPropagation(); void remove(file); }}>
                ×
              </button>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

function ActivitySection({ detail, refreshToken, onOpenFile }: { detail: Detail; refreshToken: number;
                                                                 onOpenFile: (path: string) => void }) {
  const { t } = useI18n();
  const files = [...detail.files].sort((a, b) => b.mtime - a.mtime).slice(0, 40);
  const cloudId = detail.meta.cloud_id;
  return (
    <div className="pv-activity">
      {cloudId && detail.meta.sharing === 'active' ? <DecisionFeed cloudId={cloudId} refreshToken={refreshToken} /> : null}
      <h3>{t('projectView.changedFiles')}</h3>
      {files.length === 0 ? <p className="muted">{t('projectModals.noActivity')}</p> : null}
      <section className="card">
        {files.map((file) => (
          <div key={file.path} className="file-row" onClick={() => onOpenFile(file.path)}>
            <span className={`status-dot st-${file.status ?? 'none'}`} />
            <span className="file-name">{file.name}{file.author ? <span className="muted"> · {file.author}</span> : null}</span>
            <span className="muted small">{relativeTime(file.mtime)}</span>
          </div>
        ))}
      </section>
    </div>
  );
}

function AddTaskDialog({ folder, columns, link, onClose, onAdded }: {
  folder: string; columns: string[]; link: string | null; onClose: () => void; onAdded: () => void;
}) {
  const { t } = useI18n();
  const choices = columns.length > 0 ? columns : ['To do'];
  const [text, setText] = useState('');
  const [column, setColumn] = useState(choices[0]);
  const [stub, setStub] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const submit = async () => {
    if (text.trim() === '') return;
    try {
      await addTask(folder, column, text.trim(), link, link === null && stub);
      onAdded();
    } catch (error) {
      window.alert(t('projectView.addTaskFailed', { message: errorText(error) }));
    }
  };
  return (
    <div className="modal-back" onClick={onClose}>
      <div className="modal add-task" role="dialog" onClick={(event) => event.stopPropagation()}>
        <h3>{link ? t('projectModals.taskAttachTitle') : t('projectModals.taskTitle')}</h3>
        <label>{t('projectModals.taskText')}
          <input ref={input} value={text} placeholder={t('projectModals.taskPlaceholder')}
                 onChange={(event) => setText(event.target.value)}
                 onKeyDown={(event) => {
                   if (event.key === 'Enter') void submit();
                   if (event.key === 'Escape') onClose();
                 }} />
        </label>
        <label>{t('projectModals.column')}
          <select value={column} onChange={(event) => setColumn(event.target.value)}>
            {choices.map((title) => <option key={title} value={title}>{title}</option>)}
          </select>
        </label>
        {link ? <div className="muted">{t('projectModals.attached', { file: link })}</div> : (
          <label className="check"><input type="checkbox" checked={stub} onChange={(event) => setStub(event.target.checked)} /> {t('projectModals.stub')}</label>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>{t('nav.cancel')}</button>
          <button type="button" className="btn-primary" disabled={text.trim() === ''} onClick={submit}>{t('projectModals.add')}</button>
        </div>
      </div>
    </div>
  );
}
