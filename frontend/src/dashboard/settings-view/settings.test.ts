import { beforeEach, describe, expect, it } from 'vitest';

import { freshPage } from '../../shared/testing/fakes';

type Rules = typeof import('./rules');
let rules: Rules;

beforeEach(async () => {
  freshPage('en');
  rules = await import('./rules');
});

const identity = (over: Record<string, unknown> = {}) => ({
  id: 1,
  email: 'ewa@example.org',
  name: 'Ewa',
  team_id: 5,
  teams: [{ id: 5, name: 'F', slug: 'f' }],
  role: 'USER',
  groups: [{ id: 2, name: 'Zarząd', isManager: true }],
  ...over,
});

describe('settings rules', () => {
  it('lists a portal address that is no preset first, labelled with itself', () => {
    const options = rules.portalOptions('http://127.0.0.1:4000/');
    expect(options[0]).toEqual({ url: 'http://127.0.0.1:4000', label: 'http://127.0.0.1:4000' });
    expect(options.slice(1).map((o) => o.label)).toEqual([
      'Portal (production)',
      'Staging',
      'Production',
      'Portal (staging)',
    ]);
    expect(rules.portalOptions('https://crewvault.app')).toHaveLength(4);
  });
  it('sends 3 hours for "every" and 24 for "daily"', () => {
    expect([rules.rhythmHours('every'), rules.rhythmHours('daily')]).toEqual([3, 24]);
    expect([rules.rhythmOf(3), rules.rhythmOf(null)]).toEqual(['every', 'daily']);
  });
  it('moves the older sync switch into the configuration only while the configuration has it off', () => {
    expect(rules.migratesLegacySync(false, '1')).toBe(true);
    expect(rules.migratesLegacySync(true, '1')).toBe(false);
    expect(rules.migratesLegacySync(false, null)).toBe(false);
  });
  it("lets administrators, moderators and a group's managers change it", () => {
    const user = identity() as never;
    expect(rules.isAdministrator(identity({ role: 'MODERATOR' }) as never)).toBe(true);
    expect(rules.isAdministrator(user)).toBe(false);
    expect([rules.canEditGroup(user, 2), rules.canEditGroup(user, 3)]).toEqual([true, false]);
    expect(rules.selectedTeam(null, user)).toBe(5);
    expect(rules.selectedTeam(9, user)).toBe(9);
  });
  it('clears the manager mark of a person who leaves the group', () => {
    const members = [{ userId: 1, isManager: true }];
    const left = rules.toggleMember(members, 1, false);
    expect(left).toEqual([]);
    expect(rules.toggleMember(left, 1, true)).toEqual([{ userId: 1, isManager: false }]);
    expect(rules.toggleManager(members, 1, false)).toEqual([{ userId: 1, isManager: false }]);
  });
  it('offers the team projects this workspace has no copy of', () => {
    const remote = [
      { id: 1, status: 'active' },
      { id: 2, status: 'moved' },
      { id: 3, status: null },
    ] as never[];
    expect(rules.remoteToShow(remote, [3, null]).map((p: { id: number }) => p.id)).toEqual([1]);
    expect(rules.memberLabel({ id: 1, email: 'jan.kowal@firma.pl' })).toBe('jan.kowal');
  });
});
