// The settings view of the Workspace tab: a column of cards, each loading
// its own data — account and team, background analysis, session review
// and daily summary, portal server, access groups, the server copy of the
// workspace, team projects not on this computer, knowledge sources, the
// agent for new tabs, the document template, the workspace folder and the
// language.

import { useState } from 'react';
import { Download, RefreshCw } from 'lucide-react';

import { Button, Checkbox, Dialog, LoadFailed, Pill, SegmentedSwitch, Select, TextField } from '../../shared/controls';
import { StorageKeys, currentLocale, readStorage, translate, useI18n, writeStorage } from '../../shared/core';
import { relativeTime } from '../../shared/texts';
import type { CrewGroup, GroupMember } from '../../shared/api/team';
import { SourcesCard } from '../knowledge/SourcesCard';
import { BackgroundAnalysisCard } from '../today/BackgroundCard';
import { lastRunText, nextRunText, projectLine, rhythmText } from '../today/background';
import {
  DOC_TEMPLATES,
  canEditGroup,
  isAdministrator,
  memberLabel,
  portalOptions,
  rhythmOf,
  toggleManager,
  toggleMember,
} from './rules';
import {
  useAccountCard,
  useAgentCard,
  useAutostartCard,
  useGroupsCard,
  useLanguageCard,
  usePortalCard,
  useServerCopyCard,
  useSummaryCard,
  useTeamProjectsCard,
} from './useSettingsCards';
import './settings.css';
import { reportError } from '../../shared/notices';
import { naturalSort } from '../../shared/natural_order';

export interface SettingsViewProps {
  root: string;
  onChangeWorkspace: () => void;
  onKnowledgeChanged: () => void;
  // Opens a project's Files, where its conflict copies are listed.
  onOpenProjectFiles?: (path: string) => void;
}

export function SettingsView({ root, onChangeWorkspace, onKnowledgeChanged, onOpenProjectFiles }: SettingsViewProps) {
  const { t } = useI18n();
  return (
    <div className="settings-view">
      <header className="settings-head">
        <h1 className="page-title">{t('settings.title')}</h1>
        <p className="muted">{t('settings.subtitle')}</p>
      </header>
      <AccountCard />
      <BackgroundAnalysisCard />
      <SummaryCard />
      <PortalCard onKnowledgeChanged={onKnowledgeChanged} />
      <GroupsCard />
      <ServerCopyCard root={root} onOpenProjectFiles={onOpenProjectFiles} />
      <TeamProjectsCard />
      <SourcesCard onChanged={onKnowledgeChanged} />
      <AgentCard />
      <TemplateCard />
      <section className="card settings-card">
        <h3>{t('settings.workspace')}</h3>
        <p className="mono settings-path">{root}</p>
        <div>
          <Button onClick={onChangeWorkspace}>{t('settings.change')}</Button>
        </div>
      </section>
      <LanguageCard />
      <AutostartCard />
    </div>
  );
}

function AutostartCard() {
  const { t } = useI18n();
  const card = useAutostartCard();
  return (
    <section className="card settings-card">
      <h3>{t('settings.autostart')}</h3>
      {card.error ? <p className="error">{t('common.error', { message: card.error })}</p> : null}
      {card.enabled === undefined ? null : (
        <Checkbox
          checked={card.enabled}
          onChange={(next) => void card.toggle(next)}
          label={t('settings.autostartSwitch')}
          hint={t('settings.autostartText')}
        />
      )}
    </section>
  );
}

function AccountCard() {
  const { t } = useI18n();
  const card = useAccountCard();
  if (card.identity === undefined && !card.error) return null;
  const identity = card.identity ?? null;
  const teams = identity?.teams ?? [];
  return (
    <section className="card settings-card settings-account">
      <h3>{t('accountCard.title')}</h3>
      {card.error ? <p className="error">{t('common.error', { message: card.error })}</p> : null}
      {!identity ? (
        <>
          <p className="muted small">{t('accountCard.local')}</p>
          <div>
            <Button variant="primary" onClick={card.connect}>
              {t('accountCard.connect')}
            </Button>
          </div>
        </>
      ) : (
        <>
          <div className="settings-row">
            <span>{identity.name ? `${identity.name} · ${identity.email}` : identity.email}</span>
            <Button disabled={card.busy} onClick={card.logout}>
              {t('accountCard.logout')}
            </Button>
          </div>
          {teams.length > 0 ? (
            <div className="settings-row">
              <span>
                {t('accountCard.org')} <span className="muted small">{t('accountCard.orgHint')}</span>
              </span>
              {teams.length > 1 ? (
                <Select
                  aria-label={t('accountCard.org')}
                  value={String(card.teamId ?? '')}
                  disabled={card.busy}
                  onChange={(event) => card.chooseTeam(Number(event.target.value))}
                >
                  {teams.map((team) => (
                    <option key={team.id} value={team.id}>
                      {team.name}
                    </option>
                  ))}
                </Select>
              ) : (
                <Pill tone="info">{teams[0]!.name}</Pill>
              )}
            </div>
          ) : null}
        </>
      )}
    </section>
  );
}

function SummaryCard() {
  const { t } = useI18n();
  const card = useSummaryCard();
  const overview = card.overview;
  if (card.overviewLoad.state === 'failed')
    return (
      <section className="card settings-card settings-summary">
        <h3>{t('backgroundCard.title')}</h3>
        <LoadFailed
          inline
          title={t('backgroundCard.loadFailed')}
          error={card.overviewLoad.error}
          onRetry={card.overviewLoad.retry}
        />
      </section>
    );
  if (!overview) return null;
  const status = overview.status as typeof overview.status & { scan_enabled?: boolean; last_scan_secs?: number };
  const rhythm = rhythmText(overview);
  const onOff = [
    { value: 'on' as const, label: t('backgroundCard.on') },
    { value: 'off' as const, label: t('backgroundCard.off') },
  ];
  const sources =
    (overview.sources as { name: string; path: string; supported: boolean; found: boolean }[] | undefined) ?? [];
  return (
    <section className="card settings-card settings-summary">
      <div className="settings-row">
        <div>
          <h3>{t('backgroundCard.title')}</h3>
          <p className="muted small">{t('backgroundCard.text', { rhythm })}</p>
        </div>
        <Button icon={RefreshCw} onClick={() => card.scanNow(rhythm)}>
          {t('backgroundCard.scanNow')}
        </Button>
      </div>
      {card.note ? (
        <p className="small" role="status">
          {card.note}
        </p>
      ) : null}
      <div className="settings-row">
        <span>
          <b>{t('backgroundCard.scan')}</b>{' '}
          <span className="muted small">
            {status.scan_enabled === false
              ? t('backgroundCard.scanOff')
              : status.last_scan_secs
                ? t('backgroundCard.checked', { when: relativeTime(status.last_scan_secs) })
                : t('backgroundCard.firstScan')}
          </span>
        </span>
      </div>
      <div className="settings-row">
        <span>
          <b>{t('backgroundCard.digest')}</b>{' '}
          <span className="muted small">
            {status.digest_enabled
              ? t('backgroundCard.next', {
                  when: nextRunText(overview.next_digest_secs) ?? '',
                  last: lastRunText(overview) ? ` · ${lastRunText(overview)}` : '',
                })
              : t('backgroundCard.digestOff')}
          </span>
        </span>
        <SegmentedSwitch
          size="sm"
          label={t('backgroundCard.digest')}
          options={onOff}
          value={status.digest_enabled ? 'on' : 'off'}
          onChange={(v) => card.setDigest(v === 'on')}
        />
      </div>
      {status.digest_enabled ? (
        <div className="settings-row">
          <b>{t('backgroundCard.rhythm')}</b>
          <SegmentedSwitch
            size="sm"
            label={t('backgroundCard.rhythm')}
            value={rhythmOf(overview.digest_every_hours)}
            onChange={card.setRhythm}
            options={[
              { value: 'daily', label: t('backgroundCard.rhythmDaily', { hour: overview.digest_hour }) },
              { value: 'every', label: t('backgroundCard.rhythmEvery', { hours: 3 }) },
            ]}
          />
        </div>
      ) : null}
      {overview.projects.length > 0 ? (
        <>
          <h4>{t('backgroundCard.projects')}</h4>
          {naturalSort(overview.projects, (project) => (project as { name?: string }).name ?? '').map((project) => {
            const p = project as typeof project & {
              name: string;
              path: string;
              failed?: string | null;
              retry_secs?: number;
            };
            const retry = p.retry_secs && p.retry_secs * 1000 > Date.now() ? nextRunText(p.retry_secs) : null;
            const line =
              p.curation && p.failed
                ? [
                    t('backgroundCard.digestFailed', {
                      reason: translate.has(`errors.${p.failed}`) ? translate(`errors.${p.failed}`) : p.failed,
                    }),
                    status.digest_enabled
                      ? t('backgroundCard.retry', { when: retry ?? t('backgroundCard.nextScan') })
                      : null,
                  ]
                    .filter(Boolean)
                    .join(' · ')
                : projectLine(project);
            return (
              <div key={p.path} className="settings-row">
                <span>
                  {p.name}
                  {line ? <span className="muted small"> · {line}</span> : null}
                </span>
                <SegmentedSwitch
                  size="sm"
                  label={p.name}
                  options={onOff}
                  value={p.curation ? 'on' : 'off'}
                  onChange={(v) => card.setCuration(p.path, v === 'on')}
                />
              </div>
            );
          })}
        </>
      ) : null}
      <h4>{t('backgroundCard.sources')}</h4>
      {sources.map((source) => (
        <div key={source.path} className="settings-row">
          <span>
            <b>{source.name}</b> <span className="mono small">{source.path}</span>
          </span>
          <span className="muted small">
            {!source.supported
              ? t('backgroundCard.soon')
              : source.found
                ? t('backgroundCard.read')
                : t('backgroundCard.none')}
          </span>
        </div>
      ))}
    </section>
  );
}

function PortalCard({ onKnowledgeChanged }: { onKnowledgeChanged: () => void }) {
  const { t } = useI18n();
  const card = usePortalCard(onKnowledgeChanged);
  const status = card.status;
  const line = !status
    ? null
    : status.kind === 'portal'
      ? [
          t('backendCard.portal'),
          status.environment,
          status.version,
          status.status === 'degraded' ? t('backendCard.degraded') : null,
        ]
          .filter(Boolean)
          .join(' · ')
      : status.kind === 'legacy'
        ? t('backendCard.legacy')
        : t('backendCard.down');
  return (
    <section className="card settings-card">
      <h3>{t('backendCard.title')}</h3>
      <p className="muted small">{t('backendCard.text')}</p>
      {line ? <p className="mono small">{line}</p> : null}
      {card.url !== null ? (
        <Select
          aria-label={t('backendCard.title')}
          value={card.url}
          onChange={(event) => void card.choose(event.target.value)}
        >
          {portalOptions(card.url).map((option) => (
            <option key={option.url} value={option.url}>
              {option.label}
            </option>
          ))}
        </Select>
      ) : null}
    </section>
  );
}

function GroupsCard() {
  const { t } = useI18n();
  const card = useGroupsCard();
  const [name, setName] = useState('');
  const [editing, setEditing] = useState<CrewGroup | null>(null);
  const [choosing, setChoosing] = useState<CrewGroup | null>(null);
  if (card.identity === undefined)
    return (
      <section className="card settings-card">
        <p className="muted">{t('common.loading')}</p>
      </section>
    );
  const identity = card.identity;
  if (!identity || (identity.teams?.length ?? 0) === 0) return null;
  const admin = isAdministrator(identity);
  const create = async () => {
    if (name.trim() === '') return;
    const error = await card.create(name);
    if (!error) setName('');
    else reportError(error === 'name-taken' ? t('groups.nameTaken') : t('common.failed', { message: error }));
  };
  return (
    <section className="card settings-card settings-groups">
      <h3>{t('groups.title')}</h3>
      <p className="muted small">{t('groups.subtitle')}</p>
      {admin ? (
        <div className="settings-new-group">
          <b>{t('groups.newTitle')}</b> <span className="muted small">{t('groups.newHint')}</span>
          <div className="settings-row">
            <TextField
              aria-label={t('groups.namePlaceholder')}
              placeholder={t('groups.namePlaceholder')}
              value={name}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void create();
              }}
            />
            <Button variant="primary" disabled={card.busy || name.trim() === ''} onClick={() => void create()}>
              {t('groups.create')}
            </Button>
          </div>
        </div>
      ) : null}
      <h4>{t('groups.listHead')}</h4>
      {card.groups.length === 0 ? (
        <p className="muted small">{t('groups.empty')}</p>
      ) : (
        card.groups.map((group) => {
          const recipient = card.recipients?.recipients.find((entry) => entry.group.id === group.id)?.recipient ?? null;
          return (
            <div key={group.id} className="settings-row settings-group" data-group={group.id}>
              <span>
                <b>{group.name}</b> <Pill>{t('groups.memberCount', { count: group.members.length })}</Pill>
                <span className="muted small"> {t('groups.access', { count: group.grantCount })}</span>
                {card.recipients ? (
                  <span className="muted small">
                    {' '}
                    · {recipient ? t('groups.reportsSeenBy', { name: recipient.name }) : t('groups.reportsNoRecipient')}
                  </span>
                ) : null}
              </span>
              <span className="settings-actions">
                {card.recipients?.canManage ? (
                  <Button size="sm" disabled={card.busy} onClick={() => setChoosing(group)}>
                    {t('groups.recipientButton')}
                  </Button>
                ) : null}
                {canEditGroup(identity, group.id) ? (
                  <Button size="sm" disabled={card.busy} onClick={() => setEditing(group)}>
                    {t('common.edit')}
                  </Button>
                ) : null}
                {admin ? (
                  <Button size="sm" disabled={card.busy} onClick={() => void card.remove(group)}>
                    {t('common.delete')}
                  </Button>
                ) : null}
              </span>
            </div>
          );
        })
      )}
      {editing ? (
        <MembersDialog
          group={editing}
          members={card.members}
          busy={card.busy}
          onClose={() => setEditing(null)}
          onSave={async (chosen) => {
            const error = await card.saveMembers(editing.id, chosen);
            if (error) reportError(t('groups.saveFailed', { message: error }));
            else setEditing(null);
          }}
        />
      ) : null}
      {choosing ? (
        <RecipientDialog
          group={choosing}
          members={card.members}
          busy={card.busy}
          current={card.recipients?.recipients.find((e) => e.group.id === choosing.id)?.recipient?.userId ?? null}
          onClose={() => setChoosing(null)}
          onSave={(userId) => card.saveRecipient(choosing.id, userId)}
        />
      ) : null}
    </section>
  );
}

function MembersDialog({
  group,
  members,
  busy,
  onClose,
  onSave,
}: {
  group: CrewGroup;
  members: ReturnType<typeof useGroupsCard>['members'];
  busy: boolean;
  onClose: () => void;
  onSave: (chosen: GroupMember[]) => void;
}) {
  const { t } = useI18n();
  const [chosen, setChosen] = useState<GroupMember[]>(group.members);
  return (
    <Dialog
      title={t('groups.membersTitle', { name: group.name })}
      onClose={onClose}
      className="settings-dialog"
      actions={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" disabled={busy} onClick={() => onSave(chosen)}>
            {t('common.save')}
          </Button>
        </>
      }
    >
      <p className="muted small">{t('groups.membersHint')}</p>
      {members.length === 0 ? (
        <p className="muted">{t('groups.noPeople')}</p>
      ) : (
        members.map((member) => {
          const entry = chosen.find((m) => m.userId === member.id);
          return (
            <div key={member.id} className="settings-row settings-member">
              <Checkbox
                checked={!!entry}
                onChange={(on) => setChosen((list) => toggleMember(list, member.id, on))}
                label={member.name || member.email}
                hint={member.name ? member.email : undefined}
              />
              <Checkbox
                checked={!!entry?.isManager}
                disabled={!entry}
                label={t('groups.manager')}
                onChange={(on) => setChosen((list) => toggleManager(list, member.id, on))}
              />
            </div>
          );
        })
      )}
    </Dialog>
  );
}

function RecipientDialog({
  group,
  members,
  busy,
  current,
  onClose,
  onSave,
}: {
  group: CrewGroup;
  members: ReturnType<typeof useGroupsCard>['members'];
  busy: boolean;
  current: number | null;
  onClose: () => void;
  onSave: (userId: number | null) => Promise<string | null>;
}) {
  const { t } = useI18n();
  const [userId, setUserId] = useState<number | null>(current);
  const [error, setError] = useState<string | null>(null);
  const chosen = members.find((member) => member.id === userId);
  return (
    <Dialog
      title={t('groups.recipientTitle', { name: group.name })}
      onClose={onClose}
      className="settings-dialog"
      actions={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            disabled={busy || userId === current}
            onClick={() =>
              void onSave(userId).then((failure) => {
                if (failure)
                  setError(translate.has(`lead.error.${failure}`) ? translate(`lead.error.${failure}`) : failure);
                else onClose();
              })
            }
          >
            {t('common.save')}
          </Button>
        </>
      }
    >
      <p className="muted small">{t('groups.recipientHint')}</p>
      <Select
        aria-label={t('groups.recipientTitle', { name: group.name })}
        value={userId === null ? '' : String(userId)}
        onChange={(event) => setUserId(event.target.value === '' ? null : Number(event.target.value))}
      >
        <option value="">{t('groups.noRecipientOption')}</option>
        {members.map((member) => (
          <option key={member.id} value={member.id}>
            {memberLabel(member)}
          </option>
        ))}
      </Select>
      <p className="small">
        {chosen
          ? t('lead.recipientEffect', { name: memberLabel(chosen), group: group.name })
          : t('lead.recipientNone', { group: group.name })}
      </p>
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
    </Dialog>
  );
}

function ServerCopyCard({ root, onOpenProjectFiles }: { root: string; onOpenProjectFiles?: (path: string) => void }) {
  const { t } = useI18n();
  const card = useServerCopyCard(root);
  return (
    <section className="card settings-card">
      <h3>{t('syncCard.title')}</h3>
      <Checkbox checked={card.enabled} onChange={card.toggle} label={t('syncCard.switch')} hint={t('syncCard.text')} />
      {card.enabled ? (
        <>
          <p className="muted small">
            {card.lastSync
              ? t('syncCard.last', { when: relativeTime(Math.floor(card.lastSync / 1000)) })
              : t('syncCard.never')}
          </p>
          {card.conflicts > 0 && card.conflictProjects.length > 0 && onOpenProjectFiles ? (
            <p className="small">
              <Button
                variant="link"
                className="error"
                title={t('syncCard.openConflicts')}
                onClick={() => onOpenProjectFiles(card.conflictProjects[0])}
              >
                {t('syncCard.conflicts', { count: card.conflicts })}
              </Button>
            </p>
          ) : card.conflicts > 0 ? (
            <p className="error small">{t('syncCard.conflicts', { count: card.conflicts })}</p>
          ) : null}
          {card.error ? <p className="error small">{t('common.error', { message: card.error })}</p> : null}
          <div>
            <Button busy={card.running} onClick={() => void card.syncNow()}>
              {card.running ? t('syncCard.syncing') : t('syncCard.syncNow')}
            </Button>
          </div>
        </>
      ) : null}
    </section>
  );
}

function TeamProjectsCard() {
  const { t } = useI18n();
  const card = useTeamProjectsCard();
  return (
    <section className="card settings-card settings-team-projects">
      <div className="settings-row">
        <div>
          <h3>{t('teamProjects.title')}</h3>
          <p className="muted small">{t('teamProjects.text')}</p>
        </div>
        {card.signedOut ? null : (
          <Button icon={RefreshCw} onClick={card.refresh}>
            {t('teamProjects.refresh')}
          </Button>
        )}
      </div>
      {card.signedOut ? (
        <>
          <p className="muted small">{t('teamProjects.signedOut')}</p>
          <div>
            <Button variant="primary" onClick={card.signIn}>
              {t('accountCard.connect')}
            </Button>
          </div>
        </>
      ) : card.error !== null ? (
        <LoadFailed inline title={t('teamProjects.loadFailed')} error={card.error} onRetry={card.retry} />
      ) : card.projects === null ? (
        <p className="muted">{t('common.loading')}</p>
      ) : card.projects.length === 0 ? (
        <p className="muted small">{t('teamProjects.allLocal')}</p>
      ) : (
        naturalSort(card.projects, (project) => project.name).map((project) => (
          <div key={project.id} className="settings-row">
            <span>
              <b>{project.name}</b>{' '}
              <span className="muted small">
                {t('teamProjects.files', { count: project.fileCount })}
                {project.lastSyncAt
                  ? ` ${t('teamProjects.sync', { when: relativeTime(Date.parse(project.lastSyncAt) / 1000) })}`
                  : ''}
              </span>
            </span>
            <Button
              size="sm"
              icon={Download}
              disabled={card.fetching !== null}
              onClick={() => void card.download(project)}
            >
              {card.fetching === project.id ? t('teamProjects.downloading') : t('teamProjects.download')}
            </Button>
          </div>
        ))
      )}
    </section>
  );
}

function AgentCard() {
  const { t } = useI18n();
  const card = useAgentCard();
  return (
    <section className="card settings-card">
      <h3>{t('settings.agent')}</h3>
      <p className="muted small">{t('settings.agentText')}</p>
      <Select aria-label={t('settings.agent')} value={card.tool} onChange={(event) => card.choose(event.target.value)}>
        <option value="claude">Claude</option>
        <option value="codex">Codex</option>
      </Select>
      {card.found === false ? (
        <p className="error small">
          {card.tool === 'claude'
            ? t('settings.agentMissingClaude', { tool: 'claude' })
            : t('settings.agentMissing', { tool: card.tool })}
        </p>
      ) : card.found ? (
        <p className="ok small">{t('settings.agentFound')}</p>
      ) : null}
    </section>
  );
}

function TemplateCard() {
  const { t } = useI18n();
  const stored = readStorage(StorageKeys.docTheme);
  const [template, setTemplate] = useState<string>(DOC_TEMPLATES.includes(stored as never) ? stored! : 'serif-classic');
  return (
    <section className="card settings-card">
      <h3>{t('settings.docTemplate')}</h3>
      <p className="muted small">{t('settings.docTemplateText')}</p>
      <Select
        aria-label={t('settings.docTemplate')}
        value={template}
        onChange={(event) => {
          writeStorage(StorageKeys.docTheme, event.target.value);
          setTemplate(event.target.value);
        }}
      >
        {DOC_TEMPLATES.map((id) => (
          <option key={id} value={id}>
            {t(`docTheme.${id}`)}
          </option>
        ))}
      </Select>
    </section>
  );
}

function LanguageCard() {
  const { t } = useI18n();
  const card = useLanguageCard();
  return (
    <section className="card settings-card">
      <h3>{t('settings.language')}</h3>
      <p className="muted small">{t('settings.languageText')}</p>
      {card.error ? <p className="error">{t('common.error', { message: card.error })}</p> : null}
      <Select
        aria-label={t('settings.language')}
        value={currentLocale}
        onChange={(event) => void card.choose(event.target.value === 'en' ? 'en' : 'pl')}
      >
        <option value="pl">{t('settings.langPl')}</option>
        <option value="en">{t('settings.langEn')}</option>
      </Select>
    </section>
  );
}
