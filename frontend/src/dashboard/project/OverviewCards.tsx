// The cards of a project's overview: milestones, curation with the linked
// repositories, the structure's gaps, files without a task, knowledge, the
// counters, STATUS.md and the indexed sources.

import { FolderOpen, Unlink, Wrench } from 'lucide-react';
import { memo, useMemo, useState } from 'react';

import {
  type FolderFile,
  type IndexStatus,
  type LinkedRoot,
  type ProjectView as Detail,
  addLinkedRoot,
  fixProject,
  openExternal,
  removeLinkedRoot,
  setProjectCuration,
} from '../../shared/api';
import { Button, LoadFailed, Pill, SegmentedSwitch } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { openDialog } from '../../shared/dialog';
import { shownError } from '../../shared/ipc';
import { daysUntil } from '../../shared/texts';
import { InlineMarkdown } from '../shell/InlineMarkdown';
import { attachLink, firstOf } from '../shell/links';
import { BootstrapCard } from './BootstrapCard';
import { isProgressColumn } from './board';
import { STATUS_TONE, factStatuses, handedText } from './facts';
import { fileTag, folderName, milestoneDate, skipReasonText, todayText } from './project';
import { useRowsInSteps } from './rows';
import type { ProjectFacts } from './useProjectFacts';
import type { ProjectAct } from './useProjectView';
import { reportError } from '../../shared/notices';
import { naturalSort } from '../../shared/natural_order';

type Open = (path: string) => void;

export function MilestonesCard({ detail, path, onOpenFile }: { detail: Detail; path: string; onOpenFile: Open }) {
  const { t } = useI18n();
  const meta = detail.meta;
  if (meta.milestones.length === 0 && !meta.deadline) return null;
  const today = todayText();
  return (
    <section className="card pv-milestones">
      <h3>
        {t('projectView.milestones')} <span className="muted">· _project.md</span>
      </h3>
      {meta.milestones.map((milestone, i) => (
        <div key={i} className={milestone.date < today ? 'pv-ms past' : 'pv-ms'} onClick={() => onOpenFile(path)}>
          <span className="mono">{milestoneDate(milestone.date)}</span> {milestone.label}
        </div>
      ))}
      {meta.deadline ? (
        <div className="pv-ms deadline" onClick={() => onOpenFile(path)}>
          <span className="mono">{milestoneDate(meta.deadline)}</span> {t('projectView.deadline')}
        </div>
      ) : null}
    </section>
  );
}

export function CurationCard({
  detail,
  folder,
  roots,
  rootsError = null,
  empty,
  act,
  onReadRoots,
  onOpenInbox,
}: {
  detail: Detail;
  folder: string;
  roots: LinkedRoot[];
  // Why the linked repositories could not be read (null: they were).
  rootsError?: unknown;
  empty: boolean;
  act: ProjectAct;
  onReadRoots: () => Promise<unknown>;
  onOpenInbox: () => void;
}) {
  const { t } = useI18n();
  const on = detail.meta.curation;
  const linkRepo = async () => {
    const chosen = await openDialog({ directory: true }).catch(() => null);
    if (typeof chosen !== 'string') return;
    try {
      await addLinkedRoot(chosen, folderName(folder));
    } catch (error) {
      reportError(shownError(error));
    }
    await onReadRoots();
  };
  const unlink = (root: LinkedRoot) =>
    void removeLinkedRoot(root.path, folderName(folder))
      .catch((error: unknown) => reportError(shownError(error)))
      .then(onReadRoots);
  return (
    <section className="card pv-curation">
      <div className="pv-row">
        <h3>{t('projectView.curation')}</h3>
        <SegmentedSwitch
          size="sm"
          label={t('projectView.curation')}
          options={[
            { value: 'on' as const, label: t('backgroundCard.on') },
            { value: 'off' as const, label: t('backgroundCard.off') },
          ]}
          value={on ? 'on' : 'off'}
          onChange={(value) => void act(() => setProjectCuration(folder, value === 'on'), 'projectView.curationFailed')}
        />
      </div>
      {on && empty ? <BootstrapCard folder={folder} full onOpenInbox={onOpenInbox} /> : null}
      <p className="muted">{on ? t('projectView.curationOnText') : t('projectView.curationOffText')}</p>
      {on && roots.length > 0 ? <p className="muted">{t('projectView.linkedLens')}</p> : null}
      {on && !empty ? <BootstrapCard folder={folder} full={false} onOpenInbox={onOpenInbox} /> : null}
      {on ? (
        <>
          {rootsError !== null ? (
            <LoadFailed
              inline
              title={t('projectView.rootsFailed')}
              error={rootsError}
              onRetry={() => void onReadRoots()}
            />
          ) : null}
          {roots.map((root) => (
            <div key={root.path} className="pv-root" title={root.path}>
              <Pill>{t('projectView.external')}</Pill>
              <span>…/{root.path.split('/').filter(Boolean).slice(-2).join('/')}</span>
              <Button
                variant="quiet"
                size="sm"
                icon={Unlink}
                label={t('projectView.unlinkRepo')}
                onClick={() => unlink(root)}
              />
            </div>
          ))}
          <Button variant="quiet" size="sm" onClick={linkRepo}>
            {t('projectView.linkRepo')}
          </Button>
        </>
      ) : null}
    </section>
  );
}

export function HealthCallout({ detail, folder, onReload }: { detail: Detail; folder: string; onReload: () => void }) {
  const { t } = useI18n();
  const errors = detail.health.missing.filter((item) => item.severity === 'error');
  if (detail.health.complete || errors.length === 0) return null;
  const fix = async () => {
    try {
      const made = await fixProject(folder);
      onReload();
      reportError(
        made.length
          ? t('projectView.fixed', { files: made.map((p) => p.split('/').at(-1)).join(', ') })
          : t('projectView.nothingFixed'),
      );
    } catch (error) {
      reportError(t('projectView.fixFailed', { message: shownError(error) }));
    }
  };
  return (
    <section className="callout pv-health">
      <b>{t('projectView.incomplete', { score: detail.health.score })}</b>
      <ul>
        {errors.map((item) => (
          <li key={item.code}>{healthLabel(t, item)}</li>
        ))}
      </ul>
      <Button icon={Wrench} onClick={fix}>
        {t('projectView.fix')}
      </Button>
    </section>
  );
}

export function OrphansCallout({
  detail,
  folder,
  onOpenFile,
  onAddTask,
}: {
  detail: Detail;
  folder: string;
  onOpenFile: Open;
  onAddTask: (link: string | null) => void;
}) {
  const { t } = useI18n();
  const [more, setMore] = useState(false);
  if (detail.orphans.length === 0) return null;
  const orphans = firstOf(detail.orphans, 2, more);
  return (
    <section className="callout pv-orphans">
      <b>{t('projectView.orphans', { count: detail.orphans.length })}</b>
      {orphans.rows.map((file) => (
        <div key={file.path} className="pv-orphan">
          <span className="tag">{fileTag(file.name)}</span>
          <span className="link" onClick={() => onOpenFile(file.path)}>
            {file.name}
          </span>
          <Button size="sm" onClick={() => onAddTask(attachLink(folder, file))}>
            {t('projectView.attach')}
          </Button>
        </div>
      ))}
      {detail.orphans.length > 2 ? (
        <Button variant="link" onClick={() => setMore((open) => !open)}>
          {more ? t('projectView.collapse') : t('projectView.moreCount', { count: orphans.more })}
        </Button>
      ) : null}
    </section>
  );
}

export function KnowledgeCards({
  detail,
  folder,
  facts,
  returned,
  plan,
  onOpenFile,
  onOpenInbox,
  onShare,
}: {
  detail: Detail;
  folder: string;
  facts: ProjectFacts;
  returned: number;
  plan: string;
  onOpenFile: Open;
  onOpenInbox: () => void;
  onShare: (file: string) => void;
}) {
  const { t } = useI18n();
  const meta = detail.meta;
  const [all, setAll] = useState(false);
  const shown = firstOf(meta.team_fact_files, 6, all);
  // A fact is named by what it says; its file's stem only when it says nothing.
  const teamTitle = (file: string) => meta.team_fact_titles?.[meta.team_fact_files.indexOf(file)] || file;
  const privateTitle = (index: number) => meta.private_fact_titles?.[index] || meta.private_facts[index];
  const statuses = typeof facts === 'object' && facts ? factStatuses(facts.facts) : null;
  const count = meta.team_facts + meta.private_facts.length;
  const asks = returned > 0 ? t('projectView.curatorAsks', { count: returned }) : '';
  return (
    <>
      <section className="card pv-knowledge">
        <h3>{t('projectView.knowledge')}</h3>
        {count === 0 ? (
          <p className="muted">{meta.curation ? t('projectView.emptyCurated') : t('projectView.emptyUncurated')}</p>
        ) : (
          <p>
            {t('projectView.knowledgeLine', { team: meta.team_facts, mine: meta.private_facts.length, asks })}{' '}
            <Button variant="link" onClick={onOpenInbox}>
              {t('projectView.factsInInbox')}
            </Button>
          </p>
        )}
        {shown.rows.map((file) => {
          const status = statuses?.get(file);
          return (
            <div key={file} className="pv-fact">
              <Button variant="link" onClick={() => onOpenFile(`${folder}/knowledge/${file}.md`)}>
                {teamTitle(file)}
              </Button>
              {status ? (
                <Pill tone={STATUS_TONE[status]} className="pv-fact-status">
                  {t(`project.sphere.${status}`)}
                </Pill>
              ) : null}
            </div>
          );
        })}
        {meta.team_fact_files.length > 6 ? (
          <Button variant="link" onClick={() => setAll((open) => !open)}>
            {all ? t('projectView.showLess') : t('projectView.showAll', { count: meta.team_fact_files.length })}
          </Button>
        ) : null}
      </section>
      <SphereCards facts={facts} plan={plan} />
      {meta.private_facts.length > 0 ? (
        <section className="card pv-private">
          <h3>{t('projectView.privateTitle')}</h3>
          <p className="muted">{t('projectView.privateText')}</p>
          {meta.private_facts.map((file, index) => (
            <div key={file} className="pv-fact">
              <Button variant="link" onClick={() => onOpenFile(`${folder}/.mervoline/knowledge/${file}.md`)}>
                {privateTitle(index)}
              </Button>
              <Button size="sm" className="pv-share-fact" onClick={() => onShare(`${file}.md`)}>
                {t('projectView.share')}
              </Button>
            </div>
          ))}
        </section>
      ) : null}
    </>
  );
}

// The facts handed to the company while the project is team-live: the
// summary, a loading or unavailable line, and the plan's note when the
// account is not an organisation's.
function SphereCards({ facts, plan }: { facts: ProjectFacts; plan: string }) {
  const { t } = useI18n();
  if (facts === null) return null;
  return (
    <>
      <section className="card pv-sphere">
        <h3>{t('projectView.sphere')}</h3>
        <p className="muted">
          {facts === 'loading' ? (
            t('projectView.sphereChecking')
          ) : facts === 'failed' ? (
            t('projectView.sphereUnavailable')
          ) : (
            <DigitsMono text={handedText(facts.summary)} />
          )}
        </p>
      </section>
      {plan !== 'org' ? (
        <section className="card pv-sphere-plan">
          <h3>{t('projectView.sphere')}</h3>
          <p className="muted">{t('projectView.spherePlan')}</p>
        </section>
      ) : null}
    </>
  );
}

// A text with its count in bold.
function CountInBold({ text, count }: { text: string; count: number }) {
  const at = text.indexOf(String(count));
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <b>{count}</b>
      {text.slice(at + String(count).length)}
    </>
  );
}

// A text with every run of digits set in monospace.
function DigitsMono({ text }: { text: string }) {
  return (
    <>
      {text.split(/(\d+)/).map((part, i) =>
        i % 2 === 1 ? (
          <span key={i} className="mono">
            {part}
          </span>
        ) : (
          part
        ),
      )}
    </>
  );
}

// A structure check's finding in the page's language: the back end's label
// is its own fixed text, so the catalogue names it by its code; a code the
// catalogue does not know shows the back end's label.
function healthLabel(t: ReturnType<typeof useI18n>['t'], item: { code: string; label: string }): string {
  if (item.code.startsWith('missing_dir_')) return t('projectView.health.missing_dir', { folder: item.code.slice(12) });
  const key = `projectView.health.${item.code}`;
  return t.has(key) ? t(key) : item.label;
}

export function StatsLine({ detail }: { detail: Detail }) {
  const { t } = useI18n();
  const columns = detail.tasks.columns;
  const tasks = columns.flatMap((column) => column.tasks);
  const done = tasks.filter((task) => task.done).length;
  const inProgress = columns
    .filter((column) => isProgressColumn(column.title))
    .reduce((n, column) => n + column.tasks.length, 0);
  const days = daysUntil(detail.meta.deadline);
  return (
    <div className="pv-stats muted">
      {t('projectView.stats', { done, total: tasks.length, inProgress, files: detail.files.length })}
      {detail.filesToReview > 0 ? <> · {t('projectView.statsReview', { count: detail.filesToReview })}</> : null}
      {days === null ? null : (
        <>
          {' '}
          ·{' '}
          {days < 0
            ? t('projectView.overdue', { count: -days })
            : days === 0
              ? t('projectView.dueToday')
              : t('projectView.dueIn', { count: days })}
        </>
      )}
    </div>
  );
}

export function StatusCard({ detail, onOpenFile }: { detail: Detail; onOpenFile: Open }) {
  const { t } = useI18n();
  const sections = detail.status_sections;
  return (
    <section className="card pv-status">
      <StatusColumn
        title={t('projectView.changed')}
        lines={sections.changed}
        files={detail.files}
        onOpenFile={onOpenFile}
      />
      <StatusColumn
        title={t('projectView.attention')}
        lines={sections.attention}
        files={detail.files}
        onOpenFile={onOpenFile}
        accent
      />
      <StatusColumn
        title={t('projectView.next')}
        lines={sections.next}
        files={detail.files}
        onOpenFile={onOpenFile}
        numbered
      />
    </section>
  );
}

function StatusColumn({
  title,
  lines,
  files,
  onOpenFile,
  accent,
  numbered,
}: {
  title: string;
  lines: string[];
  files: FolderFile[];
  onOpenFile: Open;
  accent?: boolean;
  numbered?: boolean;
}) {
  const { t } = useI18n();
  return (
    <div className={accent ? 'pv-status-col accent' : 'pv-status-col'}>
      <h4>{title}</h4>
      {lines.slice(0, 5).map((line, i) => (
        <div key={i} className="pv-status-line">
          {numbered ? `${i + 1}. ` : '• '}
          <InlineMarkdown line={line} files={files} onOpenFile={onOpenFile} />
        </div>
      ))}
      {lines.length > 5 ? <div className="muted">{t('projectView.moreItems', { count: lines.length - 5 })}</div> : null}
    </div>
  );
}

export function SourcesCard({
  folder,
  index,
  indexError = null,
  indexLoading = false,
  onRetryIndex,
  onOpenFile,
}: {
  folder: string;
  index: IndexStatus | null;
  indexError?: unknown;
  // Still reading: no count and no hint for an empty folder yet.
  indexLoading?: boolean;
  onRetryIndex?: () => void;
  onOpenFile: Open;
}) {
  const { t } = useI18n();
  const [showSkipped, setShowSkipped] = useState(false);
  const rows = useMemo(
    () =>
      naturalSort(
        (index?.files ?? []).filter((file) => showSkipped || file.status === 'ok'),
        (file) => file.rel_path,
      ),
    [index, showSkipped],
  );
  const shown = useRowsInSteps(rows.length);
  return (
    <>
      <div className="pv-row">
        <h3>{t('projectView.sources')}</h3>
        <Button
          size="sm"
          variant="quiet"
          icon={FolderOpen}
          onClick={() => void openExternal(`${folder}/sources`).catch(() => {})}
        >
          {t('projectView.finder')}
        </Button>
      </div>
      <section className="card pv-sources">
        {indexError !== null ? (
          <LoadFailed inline title={t('projectView.indexFailed')} error={indexError} onRetry={() => onRetryIndex?.()} />
        ) : indexLoading ? (
          <p className="muted">{t('common.loading')}</p>
        ) : index ? (
          <p>
            <CountInBold text={t('projectView.indexed', { count: index.indexed })} count={index.indexed} />
          </p>
        ) : (
          <p className="muted">{t('projectView.addSources')}</p>
        )}
        {rows.slice(0, shown).map((file) => (
          <SourceRow key={file.rel_path} file={file} folder={folder} onOpenFile={onOpenFile} />
        ))}
        {(index?.skipped ?? 0) > 0 ? (
          <Button variant="link" onClick={() => setShowSkipped((open) => !open)}>
            {showSkipped ? t('projectView.hideSkipped') : t('projectView.showSkipped', { count: index!.skipped })}
          </Button>
        ) : null}
      </section>
    </>
  );
}

// One row of the sources card; rows already on screen stay as they are
// while the rest of a long list fills in.
const SourceRow = memo(function SourceRow({
  file,
  folder,
  onOpenFile,
}: {
  file: IndexStatus['files'][number];
  folder: string;
  onOpenFile: Open;
}) {
  const { t } = useI18n();
  const tone = file.status === 'ok' ? 'ok' : file.status === 'skipped' ? 'warn' : 'neutral';
  return (
    <div className="pv-source link" onClick={() => onOpenFile(`${folder}/${file.rel_path}`)}>
      <span className="tag">{fileTag(file.rel_path)}</span>
      <span>{file.rel_path.replace(/^sources\//, '')}</span>
      <span className="muted small">
        {file.status === 'ok'
          ? t('projectView.chunks', { count: file.chunks })
          : file.status === 'skipped'
            ? skipReasonText(file.reason)
            : file.status === 'indexing'
              ? t('projectView.indexing')
              : file.status}
      </span>
      <Pill tone={tone}>
        {file.status === 'ok'
          ? t('projectView.indexedBadge')
          : file.status === 'skipped'
            ? t('projectView.skippedBadge')
            : file.status === 'indexing'
              ? t('projectView.indexingBadge')
              : file.status}
      </Pill>
    </div>
  );
});

export function BoardHead({ onAddTask }: { onAddTask: (link: string | null) => void }) {
  const { t } = useI18n();
  return (
    <div className="pv-row">
      <h3>TASKS.md</h3>
      <span className="muted small pv-row-note">{t('projectView.boardNote')}</span>
      <Button size="sm" onClick={() => onAddTask(null)}>
        {t('projectView.addTask')}
      </Button>
    </div>
  );
}
