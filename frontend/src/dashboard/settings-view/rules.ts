// The rules of the settings view, kept apart from its cards: the team in
// use, the portal addresses offered, the digest rhythm, the move of the
// page's older sync switch into the configuration, who may change which
// group, the team projects still to download, and the members dialog.

import type { Identity } from '../../shared/api/account';
import type { RemoteProject } from '../../shared/api/crew_projects';
import type { GroupMember } from '../../shared/api/team';
export { type OrgMember, memberLabel, orgMembersOf } from '../../shared/api/team';
import { BACKEND_OPTIONS } from '../../shared/labels';

// The team the program works for: the chosen one, else the identity's own.
export function selectedTeam(selectedTeamId: number | null | undefined, identity: Identity | null): number | null {
  return selectedTeamId ?? identity?.team_id ?? null;
}

export interface PortalOption {
  url: string;
  label: string;
}

// The addresses the portal select offers: the current one first when it is
// none of the presets (labelled with itself), then the presets in order.
export function portalOptions(current: string): PortalOption[] {
  const address = current.replace(/\/+$/, '');
  const presets = BACKEND_OPTIONS.map((option) => ({ url: option.url, label: option.label }));
  return address !== '' && !presets.some((option) => option.url === address)
    ? [{ url: address, label: address }, ...presets]
    : presets;
}

export type Rhythm = 'daily' | 'every';

// The digest's interval in hours for a rhythm: every 3 hours, or daily.
export const rhythmHours = (rhythm: Rhythm): 3 | 24 => (rhythm === 'every' ? 3 : 24);
export const rhythmOf = (everyHours: number | null | undefined): Rhythm => (everyHours ? 'every' : 'daily');

// Whether the older switch the page kept ("1" under its key) is to be moved
// into the configuration: only while the configuration has the sync off.
export const migratesLegacySync = (configEnabled: boolean, legacy: string | null) => !configEnabled && legacy === '1';

// Administrators and moderators manage every group; a group's manager
// manages that group.
export function isAdministrator(identity: Identity | null): boolean {
  return identity?.role === 'ADMINISTRATOR' || identity?.role === 'MODERATOR';
}

export function canEditGroup(identity: Identity | null, groupId: number): boolean {
  return isAdministrator(identity) || !!identity?.groups?.some((group) => group.id === groupId && group.isManager);
}

// The team projects without a copy on this computer: not moved away, and
// no workspace project holds their id.
export function remoteToShow(
  remote: readonly RemoteProject[],
  localCloudIds: readonly (number | string | null | undefined)[],
): RemoteProject[] {
  const local = new Set(localCloudIds.filter((id) => id !== null && id !== undefined).map(String));
  return remote.filter((project) => project.status !== 'moved' && !local.has(String(project.id)));
}

// The members dialog: a person leaving the group loses the manager mark;
// only members can be managers.
export function toggleMember(members: readonly GroupMember[], userId: number, member: boolean): GroupMember[] {
  const rest = members.filter((entry) => entry.userId !== userId);
  if (!member) return rest;
  const before = members.find((entry) => entry.userId === userId);
  return [...rest, { userId, isManager: before?.isManager ?? false }];
}

export function toggleManager(members: readonly GroupMember[], userId: number, manager: boolean): GroupMember[] {
  return members.map((entry) => (entry.userId === userId ? { ...entry, isManager: manager } : entry));
}

export interface RecipientEntry {
  group: { id: number };
  recipient: { userId: number; name: string } | null;
}

export function recipientsOf(answer: unknown): { recipients: RecipientEntry[]; canManage: boolean } | null {
  if (answer === null || typeof answer !== 'object') return null;
  const value = answer as { recipients?: unknown; canManage?: unknown };
  if (!Array.isArray(value.recipients)) return null;
  return { recipients: value.recipients as RecipientEntry[], canManage: value.canManage === true };
}

export const DOC_TEMPLATES = ['serif-classic', 'modern-sans', 'business-report', 'minimal', 'academic'] as const;
