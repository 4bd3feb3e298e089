import { describe, expect, it } from 'vitest';

import { groupFiles } from './FolderView';
import {
  PREVIEW_POLICY,
  isAuthor,
  isLoginError,
  offeredStatuses,
  previewDocument,
  relativeTarget,
  viewTitle,
} from './rules';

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

describe('the title of a file view', () => {
  it.each([
    // front matter title, body, title, body shown
    [undefined, '# Status\n\n## Co się zmieniło\n', 'Status', '\n## Co się zmieniło\n'],
    [undefined, '\n\n# Status #\r\ntext', 'Status', 'text'],
    ['Status', '# status\ntext', 'Status', 'text'],
    ['Raport roczny', '# Wstęp\ntext', 'Raport roczny', '# Wstęp\ntext'],
    [undefined, '## Only a section\n', null, '## Only a section\n'],
    [undefined, 'text\n# Later\n', null, 'text\n# Later\n'],
    [undefined, '#hashtag line\n', null, '#hashtag line\n'],
  ])('of %j over %j', (front, body, title, shown) => {
    expect(viewTitle(front, body)).toEqual({ title, body: shown });
  });
});

describe('files of a folder in natural order', () => {
  it('lists numbered names by their numbers, groups too', () => {
    const file = (name: string, group = '') => ({ name, group }) as Parameters<typeof groupFiles>[0][number];
    const groups = groupFiles([
      file('notatka-10'),
      file('notatka-2'),
      file('notatka-1'),
      file('b', 'z-10'),
      file('a', 'z-9'),
    ]);
    expect(groups.map((g) => [g.group, g.files.map((f) => f.name)])).toEqual([
      ['z-9', ['a']],
      ['z-10', ['b']],
      ['', ['notatka-1', 'notatka-2', 'notatka-10']],
    ]);
  });
});
