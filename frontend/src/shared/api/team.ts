// Team administration on the portal: members, project grants, groups. The
// answers are the portal's, passed through unread by the back end.
//
//   crew_org_members                            -> { members }
//   crew_project_grants { cloudId }             -> { grants }; "NotFound", "Forbidden"
//   crew_set_project_grants { cloudId, grants } -> null; "NotFound", "Forbidden"
//   crew_groups                                 -> { groups }
//   crew_create_group { name }                  -> the new group; "name-taken"
//   crew_set_group_members { groupId, members } -> null; "Forbidden"
//   crew_delete_group { groupId }               -> null; "Forbidden"
// Every call: "not_signed_in", "Unauthorized", "RateLimited", "API error: …".

import { invokeCommand } from '../ipc';

export type Grant = { kind: 'org' } | { kind: 'group'; groupId: number } | { kind: 'user'; userId: number };

export interface GroupMember {
  userId: number;
  isManager: boolean;
}

export interface CrewGroup {
  id: number;
  name: string;
  grantCount: number;
  members: GroupMember[];
}

export const crewOrgMembers = () => invokeCommand<{ members: unknown[] }>('crew_org_members');
export const crewProjectGrants = (cloudId: number) =>
  invokeCommand<{ grants: Grant[] }>('crew_project_grants', { cloudId });
export const crewSetProjectGrants = (cloudId: number, grants: Grant[]) =>
  invokeCommand<null>('crew_set_project_grants', { cloudId, grants });
export const crewGroups = () => invokeCommand<{ groups: CrewGroup[] }>('crew_groups');
export const crewCreateGroup = (name: string) => invokeCommand<unknown>('crew_create_group', { name });
export const crewSetGroupMembers = (groupId: number, members: GroupMember[]) =>
  invokeCommand<null>('crew_set_group_members', { groupId, members });
export const crewDeleteGroup = (groupId: number) => invokeCommand<null>('crew_delete_group', { groupId });

export interface OrgMember {
  id: number;
  name?: string | null;
  email: string;
}

// A person as a select lists them: the name, else the part of the address
// before the at sign.
export function memberLabel(member: OrgMember): string {
  return member.name || member.email.split('@')[0] || member.email;
}

// The org members of a portal answer, read strictly.
export function orgMembersOf(answer: unknown): OrgMember[] {
  const list = (answer as { members?: unknown })?.members;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is OrgMember =>
      entry !== null &&
      typeof entry === 'object' &&
      typeof (entry as OrgMember).id === 'number' &&
      typeof (entry as OrgMember).email === 'string',
  );
}
