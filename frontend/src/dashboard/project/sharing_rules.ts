// The organisation side of a project, as plain rules: how a local project
// stands to the user's organisations on the portal, what can be done about
// it, what deleting it does to the team's copy, who works on it and in
// what order, and the grants of its access list.

import type { Identity } from '../../shared/api/account';
import type { ProjectMeta } from '../../shared/api/project_view';
import type { ProjectPerson } from '../../shared/api/project_people';
import type { Grant } from '../../shared/api/team';

export type SharingState = 'local' | 'active' | 'other-org';

export function sharingState(
  meta: Pick<ProjectMeta, 'sharing' | 'team_id'>,
  selectedTeamId: number | null,
): SharingState {
  if (meta.sharing !== 'team') return 'local';
  return meta.team_id !== null && meta.team_id === selectedTeamId ? 'active' : 'other-org';
}

export const isOwner = (meta: Pick<ProjectMeta, 'owner_user_id'>, identity: Identity | null) =>
  meta.owner_user_id !== null && identity !== null && meta.owner_user_id === identity.id;

export type OrgAction = 'none' | 'republish' | 'move-org' | 'set-org';

export function orgAction(meta: ProjectMeta, state: SharingState, owner: boolean): OrgAction {
  if (meta.moved) return 'none';
  if (state === 'active' && meta.cloud_id === null) return 'republish';
  if (state === 'active') return owner ? 'move-org' : 'none';
  if (state === 'other-org' && meta.team_id === null) return 'set-org';
  return 'none';
}

export type CloudNote = 'moved' | 'cloud-stays' | 'none' | 'retire';

export function deletePlan(
  meta: ProjectMeta,
  state: SharingState,
  owner: boolean,
): { canRetire: boolean; cloudNote: CloudNote } {
  if (meta.moved) return { canRetire: false, cloudNote: 'moved' };
  if (meta.no_access) return { canRetire: false, cloudNote: 'cloud-stays' };
  if (state === 'local') return { canRetire: false, cloudNote: 'none' };
  if (meta.cloud_id !== null)
    return owner ? { canRetire: true, cloudNote: 'retire' } : { canRetire: false, cloudNote: 'cloud-stays' };
  return { canRetire: false, cloudNote: 'none' };
}

// Whether the project's people are to be asked for: a shared project of the
// selected organisation that the user still reaches.
export const teamLive = (meta: ProjectMeta, state: SharingState) =>
  meta.cloud_id !== null && !meta.no_access && !meta.moved && state === 'active';

export function canInvite(meta: ProjectMeta, owner: boolean, identity: Identity | null): boolean {
  return meta.cloud_id !== null && (owner || identity?.role === 'ADMINISTRATOR' || identity?.role === 'MODERATOR');
}

// The upper-cased first letters of a name's first two words; "?" for none.
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  return words
    .slice(0, 2)
    .map((word) => [...word][0]!.toLocaleUpperCase())
    .join('');
}

// The people in the order they are shown: the user, the owners, then by name.
export function peopleOrder(
  people: readonly ProjectPerson[],
  myUserId: number | null,
  collator: Intl.Collator,
): ProjectPerson[] {
  const rank = (person: ProjectPerson) => (person.userId === myUserId ? 0 : person.owner ? 1 : 2);
  return [...people].sort((a, b) => rank(a) - rank(b) || collator.compare(a.name, b.name));
}

// The names a viewer's chip lists: owners first, then by name; three at
// most, else two and the number of the others.
export function viewerNames(
  people: readonly ProjectPerson[],
  collator: Intl.Collator,
): { names: string[]; others: number } {
  const sorted = [...people].sort((a, b) => Number(b.owner) - Number(a.owner) || collator.compare(a.name, b.name));
  if (sorted.length <= 3) return { names: sorted.map((p) => p.name), others: 0 };
  return { names: sorted.slice(0, 2).map((p) => p.name), others: sorted.length - 2 };
}

// The user's own name as the who box shows it, or null for the fallback.
export function ownName(identity: Identity | null): string | null {
  const name = identity?.name?.trim();
  if (name) return name;
  const local = identity?.email?.split('@')[0]?.trim();
  return local || null;
}

export function agentName(tool: string | null): string {
  const chosen = tool || 'claude';
  return chosen === 'claude' ? 'Claude Code' : chosen === 'codex' ? 'Codex' : chosen;
}

export interface GrantChoice {
  wholeOrg: boolean;
  groups: number[];
  users: number[];
}

// The grants of a choice: the whole organisation alone, else the groups
// followed by the people.
export function grantsOf(choice: GrantChoice): Grant[] {
  if (choice.wholeOrg) return [{ kind: 'org' }];
  return [
    ...choice.groups.map((groupId) => ({ kind: 'group' as const, groupId })),
    ...choice.users.map((userId) => ({ kind: 'user' as const, userId })),
  ];
}

export function choiceOf(grants: readonly Grant[]): GrantChoice {
  return {
    wholeOrg: grants.some((grant) => grant.kind === 'org'),
    groups: grants.flatMap((grant) => (grant.kind === 'group' ? [grant.groupId] : [])),
    users: grants.flatMap((grant) => (grant.kind === 'user' ? [grant.userId] : [])),
  };
}

export const isEmptyChoice = (choice: GrantChoice) =>
  !choice.wholeOrg && choice.groups.length === 0 && choice.users.length === 0;

// The PM line's change link: the user may set the lead, someone can be
// chosen, and it would change something.
export function showsLeadLink(
  canSetLead: boolean,
  candidates: readonly { userId: number }[],
  pmUserId: number | null,
): boolean {
  if (!canSetLead || candidates.length === 0) return false;
  return pmUserId === null || candidates.length > 1;
}
