// The state and flows of a project's organisation side: the identity and
// the team in use, the people of a shared project, the project manager,
// and the share, organisation, move, access and delete flows with the
// dialog that is open.

import { useCallback, useEffect, useMemo, useState } from 'react';

import { type Identity, getIdentity } from '../../shared/api/account';
import { crewShare, deleteProject, retireProject } from '../../shared/api/crew_projects';
import { type PeopleResponse, desktopProjectPeople } from '../../shared/api/project_people';
import { crewSync } from '../../shared/api/project_sync';
import type { ProjectView as Detail } from '../../shared/api/project_view';
import { projectLead, projectReport, setProjectLead } from '../../shared/api/reports';
import { getConfig, setSelectedTeamId } from '../../shared/api/settings';
import {
  type CrewGroup,
  type OrgMember,
  crewGroups,
  crewOrgMembers,
  crewProjectGrants,
  crewSetProjectGrants,
  orgMembersOf,
} from '../../shared/api/team';
import { translate } from '../../shared/core';
import { errorText, shownError } from '../../shared/ipc';
import { invalidatePmReports } from '../portal/pm_reports';
import { portalErrorCode, reportErrorText, whoSees } from '../portal/portal';
import {
  type GrantChoice,
  canInvite,
  choiceOf,
  deletePlan,
  grantsOf,
  isOwner,
  orgAction,
  sharingState,
  teamLive,
} from './sharing_rules';
import { reportError } from '../../shared/notices';
import { useRowAction } from '../../shared/useRowAction';

export type SharingDialog =
  | { kind: 'share' }
  | { kind: 'access'; choice: GrantChoice }
  | { kind: 'org'; teamId: number | null }
  | { kind: 'move'; teamId: number | null }
  | { kind: 'delete' }
  | { kind: 'pm' };

export interface LeadRecord {
  pm: { userId: number; name: string } | null;
  canSetLead: boolean;
  candidates: { userId: number; name: string }[];
  recipients: string[] | null;
}

function leadOf(answer: unknown): Omit<LeadRecord, 'recipients'> | null {
  if (answer === null || typeof answer !== 'object') return null;
  const value = answer as { lead?: { pm?: unknown }; can?: { setLead?: unknown }; candidates?: unknown };
  const pm = value.lead?.pm as { userId?: unknown; name?: unknown } | null | undefined;
  return {
    pm: pm && typeof pm.userId === 'number' ? { userId: pm.userId, name: String(pm.name ?? '') } : null,
    canSetLead: value.can?.setLead === true,
    candidates: Array.isArray(value.candidates)
      ? (value.candidates as { userId: number; name: string }[]).filter((c) => typeof c?.userId === 'number')
      : [],
  };
}

function recipientNames(report: unknown): string[] {
  const list = (report as { recipients?: unknown })?.recipients;
  if (!Array.isArray(list)) return [];
  return list
    .map((entry) => String((entry as { recipient?: { name?: unknown } })?.recipient?.name ?? ''))
    .filter(Boolean);
}

export function useProjectSharing(detail: Detail, folder: string, onReload: () => void, onDeleted: () => void) {
  const meta = detail.meta;
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [selectedTeamId, setSelected] = useState<number | null>(null);
  const [people, setPeople] = useState<PeopleResponse | 'failed' | null>(null);
  const [lead, setLead] = useState<LeadRecord | null>(null);
  const [groups, setGroups] = useState<CrewGroup[] | null>(null);
  const [members, setMembers] = useState<OrgMember[] | null>(null);
  const [dialog, setDialog] = useState<SharingDialog | null>(null);
  const [boxOpen, setBoxOpen] = useState(false);
  const { busy, attempt } = useRowAction('common.failed');
  const [leadError, setLeadError] = useState<string | null>(null);

  useEffect(() => {
    void Promise.all([getIdentity().catch(() => null), getConfig().catch(() => null)]).then(([found, config]) => {
      setIdentity(found ?? null);
      setSelected(config?.selected_team_id ?? found?.team_id ?? null);
    });
  }, []);

  const state = sharingState(meta, selectedTeamId);
  const owner = isOwner(meta, identity);
  const action = orgAction(meta, state, owner);
  const plan = deletePlan(meta, state, owner);
  const live = teamLive(meta, state);
  const cloudId = meta.cloud_id;

  useEffect(() => {
    if (!live || cloudId === null) {
      setPeople(null);
      return;
    }
    let current = true;
    desktopProjectPeople(cloudId, meta.team_id).then(
      (found) => {
        if (current) setPeople(found);
      },
      () => {
        if (current) setPeople('failed');
      },
    );
    return () => {
      current = false;
    };
  }, [live, cloudId, meta.team_id]);

  const readLead = useCallback(() => {
    if (!live || cloudId === null) {
      setLead(null);
      return;
    }
    void Promise.allSettled([projectLead(cloudId), projectReport(cloudId)]).then(([found, report]) => {
      const record = found.status === 'fulfilled' ? leadOf(found.value) : null;
      setLead(
        record ? { ...record, recipients: report.status === 'fulfilled' ? recipientNames(report.value) : null } : null,
      );
    });
  }, [live, cloudId]);
  useEffect(readLead, [readLead]);

  const loadOrg = useCallback(async () => {
    const [g, m] = await Promise.allSettled([crewGroups(), crewOrgMembers()]);
    if (g.status === 'fulfilled' && Array.isArray(g.value?.groups)) setGroups(g.value.groups);
    if (m.status === 'fulfilled') setMembers(orgMembersOf(m.value));
  }, []);

  // Runs one flow at a time with the card busy. Each flow tells of its own
  // failures; one it did not foresee comes as a notice.
  const flow = async (run: () => Promise<void>) => {
    const failed = await attempt(run);
    if (failed !== null) reportError(failed);
  };
  const shareAlert = (failure: unknown) => {
    const text = errorText(failure);
    reportError(
      text.includes('name-taken')
        ? translate('projectView.nameTaken')
        : translate('projectView.shareFailed', { message: text }),
    );
  };

  const share = (choice: GrantChoice | null) =>
    flow(async () => {
      try {
        let id: number;
        try {
          id = await crewShare(folder);
        } catch (failure) {
          shareAlert(failure);
          return;
        }
        if (choice && typeof id === 'number') {
          await crewSetProjectGrants(id, grantsOf(choice)).catch((failure: unknown) =>
            reportError(translate('projectView.grantsFailed', { message: shownError(failure) })),
          );
        }
        await crewSync(folder).catch(() => null);
        onReload();
      } finally {
        setDialog(null);
      }
    });

  const setOrg = (teamId: number) =>
    flow(async () => {
      setDialog(null);
      try {
        await setSelectedTeamId(teamId);
      } catch {
        return;
      }
      setSelected(teamId);
      try {
        await crewShare(folder);
        await crewSync(folder);
      } catch (failure) {
        shareAlert(failure);
      }
      onReload();
    });

  const move = (teamId: number) =>
    flow(async () => {
      setDialog(null);
      try {
        await retireProject(folder);
        await setSelectedTeamId(teamId);
        setSelected(teamId);
        await crewShare(folder);
        await crewSync(folder);
      } catch (failure) {
        reportError(translate('projectView.moveFailed', { message: shownError(failure) }));
      }
      onReload();
    });

  const openAccess = async () => {
    if (cloudId === null) return;
    try {
      const [grants] = await Promise.all([crewProjectGrants(cloudId), loadOrg()]);
      setDialog({ kind: 'access', choice: choiceOf(grants.grants ?? []) });
    } catch (failure) {
      reportError(translate('projectView.grantsLoadFailed', { message: shownError(failure) }));
    }
  };
  const saveAccess = (choice: GrantChoice) =>
    flow(async () => {
      if (cloudId === null) return;
      try {
        await crewSetProjectGrants(cloudId, grantsOf(choice));
        setDialog(null);
      } catch (failure) {
        reportError(translate('projectView.grantsSaveFailed', { message: shownError(failure) }));
      }
    });

  const remove = (deleteLocalChosen: boolean) =>
    flow(async () => {
      const deleteLocal = plan.canRetire ? deleteLocalChosen : true;
      try {
        await deleteProject(folder, plan.canRetire, deleteLocal);
        setDialog(null);
        if (deleteLocal) onDeleted();
        else onReload();
      } catch (failure) {
        setDialog(null);
        onReload();
        const text = errorText(failure);
        reportError(
          text.includes('Forbidden')
            ? translate('projectView.deleteOwnerOnly')
            : translate('projectView.deleteFailed', { message: text }),
        );
      }
    });

  const saveLead = (userId: number) =>
    flow(async () => {
      if (cloudId === null) return;
      setLeadError(null);
      try {
        await setProjectLead(cloudId, userId);
        invalidatePmReports();
        setDialog(null);
        readLead();
      } catch (failure) {
        setLeadError(reportErrorText(portalErrorCode(failure)));
      }
    });

  const teams = identity?.teams ?? [];
  const selectedOrgName = teams.find((team) => team.id === selectedTeamId)?.name ?? null;
  const projectOrgName = teams.find((team) => team.id === meta.team_id)?.name ?? null;
  const recipients = useMemo(() => (lead?.recipients ? whoSees(lead.recipients) : null), [lead]);
  return {
    meta,
    identity,
    selectedTeamId,
    state,
    owner,
    action,
    plan,
    live,
    people,
    lead,
    recipients,
    leadError,
    groups,
    members,
    dialog,
    setDialog,
    boxOpen,
    setBoxOpen,
    busy,
    teams,
    selectedOrgName,
    projectOrgName,
    canInvite: canInvite(meta, owner, identity),
    openShare: () => {
      setDialog({ kind: 'share' });
      if (!groups || !members) void loadOrg();
    },
    share,
    setOrg,
    move,
    openAccess,
    saveAccess,
    remove,
    saveLead,
  };
}

export type ProjectSharing = ReturnType<typeof useProjectSharing>;
