// The organisation side of the project view: the share row under the title
// (people chip and sharing status line), the box of who works on the
// project, the project manager's line, and the dialogs to share, choose the
// organisation, move, set the access list, delete and pick the manager.

import { useState } from 'react';
import { Globe } from 'lucide-react';

import { openLogin } from '../../shared/api/sign_in';
import { Button, Checkbox, Dialog, Pill, Radio } from '../../shared/controls';
import { StorageKeys, collator as keptCollator, formatList, readStorage, translate, useI18n } from '../../shared/core';
import type { ProjectPerson } from '../../shared/api/project_people';
import {
  type GrantChoice,
  agentName,
  initialsOf,
  isEmptyChoice,
  ownName,
  peopleOrder,
  showsLeadLink,
  viewerNames,
} from './sharing_rules';
import type { ProjectSharing } from './useProjectSharing';
import './sharing.css';

const collator = () => keptCollator(document.documentElement.lang || undefined);

function Avatar({ initials }: { initials: string }) {
  return (
    <span className="pv-avatar" aria-hidden="true">
      {initials}
    </span>
  );
}

export function ShareRow({ sharing }: { sharing: ProjectSharing }) {
  const { t } = useI18n();
  const { meta, state, action, people } = sharing;
  const mine = ownName(sharing.identity) ?? t('projectView.you');
  const kind =
    state === 'local' ? 'local' : sharing.live ? (people && people !== 'failed' ? 'shared' : 'shared-unknown') : null;
  let chip = null;
  if (kind) {
    const shown =
      kind === 'shared' && people && people !== 'failed'
        ? peopleOrder(people.people, people.me.userId, collator())
            .slice(0, 3)
            .map((p) => p.initials || initialsOf(p.name))
        : [initialsOf(mine)];
    let label = t('people.invite');
    if (kind === 'local') label = t('people.onlyYou');
    else if (kind === 'shared' && people && people !== 'failed' && people.me.access === 'viewer') {
      const { names, others } = viewerNames(people.people, collator());
      label = others > 0 ? formatList([...names, t('people.others', { count: others })]) : formatList(names);
    }
    chip = (
      <Button
        variant="plain"
        className="pv-people-chip"
        title={t('projectView.whoTitle')}
        aria-expanded={sharing.boxOpen}
        onClick={() => sharing.setBoxOpen(!sharing.boxOpen)}
      >
        {shown.map((initials, i) => (
          <Avatar key={i} initials={initials} />
        ))}
        <span>{label}</span>
      </Button>
    );
  }
  const firstOther = sharing.teams.find((team) => team.id !== meta.team_id)?.id ?? null;
  let status = null;
  if (meta.no_access) status = <Pill icon={Globe}>{t('projectView.noAccess')}</Pill>;
  else if (meta.moved) status = <Pill icon={Globe}>{t('projectView.movedAway')}</Pill>;
  else if (state === 'active' && action === 'republish') {
    status = (
      <>
        <Pill tone="warn" icon={Globe}>
          {t('projectView.needsRepublish')}
        </Pill>
        <Button variant="link" disabled={sharing.busy} onClick={() => void sharing.share(null)}>
          {sharing.busy ? t('projectView.publishing') : t('projectView.republish')}
        </Button>
      </>
    );
  } else if (state === 'active') {
    status = (
      <>
        <Pill icon={Globe}>{t('projectView.sharedTeam')}</Pill>
        {action === 'move-org' ? (
          <Button
            variant="link"

            onClick={() => sharing.setDialog({ kind: 'move', teamId: firstOther })}
          >
            {t('projectView.moveOrg')}
          </Button>
        ) : null}
      </>
    );
  } else if (state === 'other-org' && action === 'set-org') {
    status = (
      <>
        <Pill tone="warn" icon={Globe}>
          {t('projectView.noOrg')}
        </Pill>
        <Button
          variant="link"

          onClick={() => sharing.setDialog({ kind: 'org', teamId: sharing.teams[0]?.id ?? null })}
        >
          {t('projectView.setOrg')}
        </Button>
      </>
    );
  } else if (state === 'other-org') {
    status = (
      <Pill tone="warn" icon={Globe}>
        {sharing.projectOrgName
          ? t('projectView.otherOrgNamed', { org: sharing.projectOrgName })
          : t('projectView.otherOrgGeneric')}
      </Pill>
    );
  }
  return (
    <div className="pv-share-row">
      {chip}
      {status ? <span className="pv-share-status">{status}</span> : null}
    </div>
  );
}

export function WhoBox({ sharing, onClose }: { sharing: ProjectSharing; onClose: () => void }) {
  const { t } = useI18n();
  const { identity, people, state } = sharing;
  const own = ownName(identity);
  const agent = t('people.myAgent', { agent: agentName(readStorage(StorageKeys.agentTool)) });
  const me = (
    <div className="pv-person">
      <Avatar initials={initialsOf(own ?? t('projectView.you'))} />
      <span>
        <b>{own ? t('projectView.meLabel', { name: own }) : t('projectView.you')}</b>
        <span className="muted small"> · {agent}</span>
      </span>
    </div>
  );
  const role = (person: ProjectPerson) =>
    [
      person.owner ? t('people.owner') : null,
      person.pm ? t('people.pm') : null,
      person.deputy ? t('people.deputy') : null,
    ]
      .filter(Boolean)
      .join(' · ');
  return (
    <section className="card pv-who" aria-labelledby="pv-who-title">
      <h3 id="pv-who-title">{t('projectView.who')}</h3>
      <p className="muted small">{t('projectView.whoText')}</p>
      {state === 'local' ? (
        <>
          {me}
          {!identity ? (
            <>
              <p>
                <b>{t('projectView.needAccount')}</b>
              </p>
              <p className="muted small">{t('projectView.needAccountText')}</p>
              <div className="pv-who-actions">
                <Button variant="primary" onClick={() => void openLogin().catch(() => {})}>
                  {t('projectView.freeAccount')}
                </Button>
                <Button onClick={onClose}>{t('common.cancel')}</Button>
              </div>
            </>
          ) : (
            <>
              <p className="muted small">
                {(identity.teams?.length ?? 0) > 0 ? t('projectView.inviteOrg') : t('projectView.inviteFree')}
              </p>
              <div className="pv-who-actions">
                <Button
                  variant="primary"
                  onClick={() => {
                    onClose();
                    sharing.openShare();
                  }}
                >
                  {t('projectView.inviteTeam')}
                </Button>
                <Button onClick={onClose}>{t('projectView.close')}</Button>
              </div>
            </>
          )}
        </>
      ) : (
        <>
          {people && people !== 'failed' ? (
            peopleOrder(people.people, people.me.userId, collator()).map((person) =>
              person.userId === people.me.userId ? (
                <div key={person.userId}>{me}</div>
              ) : (
                <div key={person.userId} className="pv-person">
                  <Avatar initials={person.initials || initialsOf(person.name)} />
                  <span>
                    <b>{person.name}</b>
                    {role(person) ? <span className="muted small"> · {role(person)}</span> : null}
                  </span>
                </div>
              ),
            )
          ) : (
            <>
              {me}
              <p className="muted small">
                {people === 'failed' ? t('projectView.peopleFailed') : t('projectView.peopleLoading')}
              </p>
            </>
          )}
          <div className="pv-who-actions">
            {(people && people !== 'failed' ? people.canInvite : sharing.canInvite) ? (
              <Button
                variant="primary"
                onClick={() => {
                  onClose();
                  void sharing.openAccess();
                }}
              >
                {t('projectView.invitePeople')}
              </Button>
            ) : (
              <span className="muted small">{t('projectView.ownerInvites')}</span>
            )}
            <Button onClick={onClose}>{t('projectView.close')}</Button>
          </div>
          {sharing.selectedOrgName ? (
            <p className="muted small">{t('projectView.orgLine', { org: sharing.selectedOrgName })}</p>
          ) : null}
        </>
      )}
    </section>
  );
}

export function PmLine({ sharing }: { sharing: ProjectSharing }) {
  const { t } = useI18n();
  const lead = sharing.lead;
  if (!lead) return null;
  const me = sharing.identity?.id ?? null;
  const name = (person: { userId: number; name: string }) =>
    person.userId === me ? t('lead.you', { name: person.name }) : person.name;
  const pm = lead.pm ? t('lead.pm', { name: name(lead.pm) }) : t('lead.noPm');
  const to =
    lead.recipients === null
      ? ''
      : sharing.recipients && sharing.recipients.who !== ''
        ? t('lead.recipientPart', { who: sharing.recipients.who, count: sharing.recipients.count })
        : ` · ${t('lead.noRecipient')}`;
  return (
    <p className="pv-pm-line small">
      {t('lead.line', { pm, to })}
      {showsLeadLink(lead.canSetLead, lead.candidates, lead.pm?.userId ?? null) ? (
        <>
          {' '}
          ·{' '}
          <Button variant="link" onClick={() => sharing.setDialog({ kind: 'pm' })}>
            {lead.pm ? t('lead.change') : t('lead.set')}
          </Button>
        </>
      ) : null}
    </p>
  );
}

export function SharingDialogs({ sharing, name }: { sharing: ProjectSharing; name: string }) {
  const dialog = sharing.dialog;
  if (!dialog) return null;
  const close = () => sharing.setDialog(null);
  switch (dialog.kind) {
    case 'share':
      return (
        <GrantsDialog
          sharing={sharing}
          mode="share"
          name={name}
          initial={{ wholeOrg: false, groups: [], users: [] }}
          onClose={close}
          onSave={(choice) => void sharing.share(choice)}
        />
      );
    case 'access':
      return (
        <GrantsDialog
          sharing={sharing}
          mode="access"
          name={name}
          initial={dialog.choice}
          onClose={close}
          onSave={(choice) => void sharing.saveAccess(choice)}
        />
      );
    case 'org':
    case 'move':
      return <TeamDialog sharing={sharing} mode={dialog.kind} initial={dialog.teamId} onClose={close} />;
    case 'delete':
      return <DeleteDialog sharing={sharing} onClose={close} />;
    case 'pm':
      return <PmPicker sharing={sharing} onClose={close} />;
  }
}

function GrantsDialog({
  sharing,
  mode,
  name,
  initial,
  onClose,
  onSave,
}: {
  sharing: ProjectSharing;
  mode: 'share' | 'access';
  name: string;
  initial: GrantChoice;
  onClose: () => void;
  onSave: (choice: GrantChoice) => void;
}) {
  const { t } = useI18n();
  const [choice, setChoice] = useState<GrantChoice>(initial);
  const toggle = (list: number[], id: number, on: boolean) =>
    on ? [...list.filter((x) => x !== id), id] : list.filter((x) => x !== id);
  const myId = sharing.identity?.id ?? null;
  const org = sharing.selectedOrgName ? ` ${sharing.selectedOrgName}` : '';
  return (
    <Dialog
      title={mode === 'share' ? t('projectModals.shareTitle') : t('projectModals.accessTitle')}
      onClose={onClose}
      className="pv-grants-dialog"
      actions={
        <>
          <Button disabled={sharing.busy} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="primary" busy={sharing.busy} onClick={() => onSave(choice)}>
            {mode === 'share'
              ? sharing.busy
                ? t('projectModals.sharing')
                : t('projectModals.share')
              : t('projectModals.save')}
          </Button>
        </>
      }
    >
      <p className="muted small">
        {mode === 'share' ? t('projectModals.shareText', { project: name, org }) : t('projectModals.accessText')}
      </p>
      <b>{t('projectModals.who')}</b>
      <Checkbox
        checked={choice.wholeOrg}
        label={t('projectModals.wholeOrg')}
        onChange={(on) => setChoice({ ...choice, wholeOrg: on })}
      />
      <div className={choice.wholeOrg ? 'pv-grants-list is-disabled' : 'pv-grants-list'}>
        {sharing.groups && sharing.groups.length > 0 ? (
          <>
            <span className="muted small">{t('projectModals.groups')}</span>
            {sharing.groups.map((group) => (
              <Checkbox
                key={group.id}
                disabled={choice.wholeOrg}
                checked={choice.groups.includes(group.id)}
                label={`${group.name} (${group.members.length})`}
                onChange={(on) => setChoice({ ...choice, groups: toggle(choice.groups, group.id, on) })}
              />
            ))}
          </>
        ) : null}
        <span className="muted small">{t('projectModals.people')}</span>
        {(sharing.members ?? [])
          .filter((member) => member.id !== myId)
          .map((member) => (
            <Checkbox
              key={member.id}
              disabled={choice.wholeOrg}
              checked={choice.users.includes(member.id)}
              label={member.name || member.email}
              hint={member.name ? member.email : undefined}
              onChange={(on) => setChoice({ ...choice, users: toggle(choice.users, member.id, on) })}
            />
          ))}
      </div>
      {isEmptyChoice(choice) ? (
        <p className="muted small">
          {mode === 'share' ? t('projectModals.nobodyButYou') : t('projectModals.nobodyButOwner')}
        </p>
      ) : null}
    </Dialog>
  );
}

function TeamDialog({
  sharing,
  mode,
  initial,
  onClose,
}: {
  sharing: ProjectSharing;
  mode: 'org' | 'move';
  initial: number | null;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [teamId, setTeamId] = useState<number | null>(initial);
  const teams = mode === 'move' ? sharing.teams.filter((team) => team.id !== sharing.meta.team_id) : sharing.teams;
  return (
    <Dialog
      title={mode === 'org' ? t('projectModals.setOrgTitle') : t('projectModals.moveTitle')}
      onClose={onClose}
      actions={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            disabled={teamId === null}
            onClick={() => {
              if (teamId !== null) void (mode === 'org' ? sharing.setOrg(teamId) : sharing.move(teamId));
            }}
          >
            {mode === 'org' ? t('projectModals.set') : t('projectModals.move')}
          </Button>
        </>
      }
    >
      <p className="muted small">{mode === 'org' ? t('projectModals.setOrgText') : t('projectModals.moveText')}</p>
      <div
        className="choice-list"
        role="radiogroup"
        aria-label={mode === 'org' ? t('projectModals.setOrgTitle') : t('projectModals.moveTitle')}
      >
        {teams.map((team) => (
          <Radio
            key={team.id}
            name="pv-team"
            checked={teamId === team.id}
            label={team.name}
            onChange={() => setTeamId(team.id)}
          />
        ))}
      </div>
    </Dialog>
  );
}

function DeleteDialog({ sharing, onClose }: { sharing: ProjectSharing; onClose: () => void }) {
  const { t } = useI18n();
  const { plan } = sharing;
  const [deleteLocal, setDeleteLocal] = useState(!plan.canRetire);
  const org = sharing.projectOrgName ?? sharing.selectedOrgName ?? '…';
  const note =
    plan.cloudNote === 'retire'
      ? t('projectModals.deleteRetire', { org })
      : plan.cloudNote === 'cloud-stays'
        ? t('projectModals.deleteCloudStays')
        : plan.cloudNote === 'moved'
          ? t('projectModals.deleteMoved')
          : t('projectModals.deleteNone');
  return (
    <Dialog
      title={t('projectModals.deleteTitle')}
      onClose={onClose}
      className="pv-delete-dialog"
      actions={
        <>
          <Button disabled={sharing.busy} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="danger" busy={sharing.busy} onClick={() => void sharing.remove(deleteLocal)}>
            {sharing.busy ? t('projectModals.deleting') : t('projectModals.delete')}
          </Button>
        </>
      }
    >
      <p>{note}</p>
      {plan.canRetire ? (
        <>
          <Checkbox checked={deleteLocal} label={t('projectModals.deleteLocal')} onChange={setDeleteLocal} />
          {!deleteLocal ? <p className="muted small">{t('projectModals.keepLocal')}</p> : null}
        </>
      ) : null}
    </Dialog>
  );
}

function PmPicker({ sharing, onClose }: { sharing: ProjectSharing; onClose: () => void }) {
  const { t } = useI18n();
  const lead = sharing.lead!;
  const [chosen, setChosen] = useState<number | null>(lead.pm?.userId ?? null);
  const me = sharing.identity?.id ?? null;
  const person = lead.candidates.find((c) => c.userId === chosen);
  const label = (c: { userId: number; name: string }) =>
    c.userId === me ? translate('lead.you', { name: c.name }) : c.name;
  return (
    <Dialog
      title={t('lead.pickerTitle')}
      onClose={onClose}
      className="pv-pm-picker"
      actions={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            disabled={chosen === null || chosen === lead.pm?.userId || sharing.busy}
            onClick={() => {
              if (chosen !== null) void sharing.saveLead(chosen);
            }}
          >
            {t('common.save')}
          </Button>
        </>
      }
    >
      <p className="muted small">{t('lead.pickerHint')}</p>
      <div className="choice-list" role="radiogroup" aria-label={t('lead.pickerTitle')}>
        {lead.candidates.map((candidate) => (
          <Radio
            key={candidate.userId}
            name="pv-pm"
            checked={chosen === candidate.userId}
            label={label(candidate)}
            onChange={() => setChosen(candidate.userId)}
          />
        ))}
      </div>
      <p className="small">{person ? t('lead.effect', { name: label(person) }) : t('lead.pickPerson')}</p>
      {sharing.leadError ? (
        <p className="error small" role="alert">
          {sharing.leadError}
        </p>
      ) : null}
    </Dialog>
  );
}
