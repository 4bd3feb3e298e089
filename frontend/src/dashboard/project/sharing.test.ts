import { describe, expect, it } from 'vitest';

import type { ProjectMeta } from '../../shared/api/project_view';
import {
  choiceOf,
  deletePlan,
  grantsOf,
  initialsOf,
  orgAction,
  peopleOrder,
  sharingState,
  showsLeadLink,
  viewerNames,
} from './sharing_rules';

const meta = (over: Partial<ProjectMeta>): ProjectMeta =>
  ({
    title: null,
    status: null,
    owner: null,
    deadline: null,
    brief: null,
    milestones: [],
    sharing: 'team',
    team_id: 5,
    owner_user_id: 1,
    moved: false,
    curation: false,
    private_facts: [],
    team_facts: 0,
    team_fact_files: [],
    no_access: false,
    cloud_id: 11,
    ...over,
  }) as ProjectMeta;
const person = (userId: number, name: string, owner = false) => ({
  userId,
  name,
  initials: '',
  owner,
  pm: false,
  deputy: false,
  via: '',
});
const pl = new Intl.Collator('pl');

describe('sharing rules', () => {
  it.each([
    ['a private project', { sharing: 'private' }, 5, 'local', 'none'],
    ['shared without an organization', { team_id: null }, null, 'other-org', 'set-org'],
    ['shared with the selected organization, owner', {}, 5, 'active', 'move-org'],
    ['shared but not on the portal', { cloud_id: null }, 5, 'active', 'republish'],
    ['shared with another organization', {}, 9, 'other-org', 'none'],
    ['moved away', { moved: true }, 5, 'active', 'none'],
  ] as const)('%s', (_, over, selected, state, action) => {
    const m = meta(over);
    expect(sharingState(m, selected)).toBe(state);
    expect(orgAction(m, sharingState(m, selected), true)).toBe(action);
  });
  it('retires the team copy only for its owner', () => {
    expect(deletePlan(meta({}), 'active', true)).toEqual({ canRetire: true, cloudNote: 'retire' });
    expect(deletePlan(meta({}), 'active', false)).toEqual({ canRetire: false, cloudNote: 'cloud-stays' });
    expect(deletePlan(meta({ sharing: 'private' }), 'local', true)).toEqual({ canRetire: false, cloudNote: 'none' });
    expect(deletePlan(meta({ no_access: true }), 'active', true).cloudNote).toBe('cloud-stays');
  });
  it('orders people: the user, owners, then by name', () => {
    const people = [person(3, 'Łukasz'), person(2, 'Zofia', true), person(4, 'Adam'), person(1, 'Me')];
    expect(peopleOrder(people, 1, pl).map((p) => p.name)).toEqual(['Me', 'Zofia', 'Adam', 'Łukasz']);
    expect(viewerNames(people, pl)).toEqual({ names: ['Zofia', 'Adam'], others: 2 });
    expect([initialsOf('ewa maria lis'), initialsOf('  '), initialsOf('Łucja')]).toEqual(['EM', '?', 'Ł']);
  });
  it('builds the access list: the whole organization alone, else groups then people', () => {
    expect(grantsOf({ wholeOrg: true, groups: [1], users: [2] })).toEqual([{ kind: 'org' }]);
    const grants = grantsOf({ wholeOrg: false, groups: [1], users: [2] });
    expect(grants).toEqual([
      { kind: 'group', groupId: 1 },
      { kind: 'user', userId: 2 },
    ]);
    expect(choiceOf(grants)).toEqual({ wholeOrg: false, groups: [1], users: [2] });
  });
  it('offers no change of a manager who is the only candidate', () => {
    expect(showsLeadLink(true, [{ userId: 1 }], 1)).toBe(false);
    expect(showsLeadLink(true, [{ userId: 1 }], null)).toBe(true);
    expect(showsLeadLink(true, [{ userId: 1 }, { userId: 2 }], 1)).toBe(true);
    expect(showsLeadLink(false, [{ userId: 1 }, { userId: 2 }], null)).toBe(false);
  });
});
