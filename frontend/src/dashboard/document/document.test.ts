import { describe, expect, it } from 'vitest';

import { groupFiles } from './FolderView';
import { PREVIEW_POLICY, isAuthor, isLoginError, offeredStatuses, previewDocument, relativeTarget } from './rules';

const identity = (name: string | null, email: string) => ({
  id: 1,
  email,
  name,
  team_id: 1,
  teams: [],
  role: null,
  groups: [],
});

describe('file view rules', () => {
  it('offers done in review only to the author, by name, address or its local part', () => {
    const statuses = ['new', 'draft', 'review', 'done'];
    expect(isAuthor('@Ola ', identity('ola', 'o.k@x.pl'))).toBe(true);
    expect(isAuthor('o.k', identity('Ola', 'O.K@x.pl'))).toBe(true);
    expect(isAuthor('o.k@x.pl', identity(' ', 'o.k@x.pl'))).toBe(true);
    expect(isAuthor('jan', identity('Ola', 'o.k@x.pl'))).toBe(false);
    expect(isAuthor('ola', null)).toBe(false);
    expect(offeredStatuses(statuses, 'review', false)).toEqual(['new', 'draft', 'review']);
    expect(offeredStatuses(statuses, 'draft', false)).toEqual(statuses);
  });

  it('puts the preview behind its policy', () => {
    const page = previewDocument('<p>x</p>');
    expect(page.startsWith(`<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">`)).toBe(true);
    expect(page).toContain('<meta http-equiv="x-dns-prefetch-control" content="off">');
    expect(page.endsWith('<p>x</p>')).toBe(true);
    expect(PREVIEW_POLICY).toContain("default-src 'none'");
  });

  it('resolves relative links against the file and leaves other links alone', () => {
    expect(relativeTarget('/w/P/notes/a.md', '../deliverables/b%20c.md#top')).toBe('/w/P/deliverables/b c.md');
    expect(relativeTarget('/w/P/notes/a.md', './x.md')).toBe('/w/P/notes/x.md');
    for (const href of ['https://x.pl', 'mailto:a@b.pl', '#part', '', '//host/x']) {
      expect(relativeTarget('/w/P/a.md', href)).toBeNull();
    }
  });

  it('spots sign-in failures of the chat in English and Polish', () => {
    for (const text of [
      'Keychain locked',
      'OAuth token expired',
      'Invalid API key · Please run /login',
      'Not logged in',
      'Zaloguj się ponownie: sesja wygasła',
    ]) {
      expect(isLoginError(text)).toBe(true);
    }
    for (const text of ['network down', 'Przekroczono limit czasu', 'rate limited']) {
      expect(isLoginError(text)).toBe(false);
    }
  });

  it('groups folder files by subfolder with loose files last', () => {
    const file = (name: string, group: string) => ({
      name,
      path: `/w/${name}`,
      group,
      status: null,
      author: null,
      tags: [],
      mtime: 0,
    });
    expect(groupFiles([file('a', ''), file('b', 'notes'), file('c', 'deliverables')]).map((g) => g.group)).toEqual([
      'deliverables',
      'notes',
      '',
    ]);
  });
});
