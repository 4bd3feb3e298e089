// The people of a shared project and the facts shared with the team, read
// from the portal with every key filled in.
//
//   desktop_project_people { cloudId, teamId } -> PeopleResponse
//   desktop_project_facts { cloudId, teamId }  -> FactsResponse
//   desktop_facts_overview                     -> FactsOverview or null
// `teamId` null: the selected team. "Unauthorized" without a token.

import { invokeCommand } from '../ipc';

export interface ProjectMe {
  userId: number;
  access: string;
  pm: boolean;
  deputy: boolean;
  recipient: boolean;
}

export interface ProjectPerson {
  userId: number;
  name: string;
  initials: string;
  owner: boolean;
  pm: boolean;
  deputy: boolean;
  via: string;
}

export interface ProjectRecipient {
  userId: number;
  name: string;
  groupId: number | null;
  groupName: string | null;
  since: string | null;
}

export interface PeopleResponse {
  me: ProjectMe;
  people: ProjectPerson[];
  recipients: ProjectRecipient[];
  canInvite: boolean;
}

export interface FactsSummary {
  shared: number;
  accepted: number;
  pending: number;
  rejected: number;
  returned: number;
}

export interface SharedFact {
  relPath: string;
  statement: string;
  status: string;
  sharedAt: string | null;
  sharedBy: { userId: number; name: string } | null;
  decidedAt: string | null;
  returnedReason: string | null;
}

export interface FactsResponse {
  summary: FactsSummary;
  facts: SharedFact[];
}

export interface FactsOverview {
  summary: FactsSummary;
  projects: number;
}

export const desktopProjectPeople = (cloudId: number, teamId: number | null = null) =>
  invokeCommand<PeopleResponse>('desktop_project_people', { cloudId, teamId });
export const desktopProjectFacts = (cloudId: number, teamId: number | null = null) =>
  invokeCommand<FactsResponse>('desktop_project_facts', { cloudId, teamId });
export const desktopFactsOverview = () => invokeCommand<FactsOverview | null>('desktop_facts_overview');
