import { describe, expect, it } from 'vitest';

import { followLink, linkAction, resolveRelative } from './links';

describe('links of rendered Markdown', () => {
  it('opens relative links as files beside the document and sends addresses to the system', () => {
    const folder = '/w/Raport roczny/notes';
    const cases: [string, ReturnType<typeof linkAction>][] = [
      ['../deliverables/b%20c.md#top', { kind: 'file', path: '/w/Raport roczny/deliverables/b c.md' }],
      ['../notes/x.txt', { kind: 'file', path: '/w/Raport roczny/notes/x.txt' }],
      ['./x.md?v=2', { kind: 'file', path: '/w/Raport roczny/notes/x.md' }],
      ['../../../../etc/passwd', { kind: 'file', path: '/etc/passwd' }],
      ['/w/other.md', { kind: 'file', path: '/w/other.md' }],
      ['https://crewvault.app/x', { kind: 'external', url: 'https://crewvault.app/x' }],
      ['MAILTO:a@b.pl', { kind: 'external', url: 'MAILTO:a@b.pl' }],
      ['tel:+48123', { kind: 'external', url: 'tel:+48123' }],
      ['#part', { kind: 'anchor', id: 'part' }],
      ['#', { kind: 'none' }],
      ['', { kind: 'none' }],
      ['about:srcdoc', { kind: 'none' }],
      ['about:blank', { kind: 'none' }],
      ['mervoline://app/index.html', { kind: 'none' }],
      ['mervoline://app/no/such/page', { kind: 'none' }],
      ['javascript:alert(1)', { kind: 'none' }],
      ['  JavaScript:alert(1)', { kind: 'none' }],
      ['file:///etc/passwd', { kind: 'none' }],
      ['data:text/html,<b>x</b>', { kind: 'none' }],
      ['obsidian://open?vault=x', { kind: 'none' }],
      ['//evil.example/x', { kind: 'none' }],
    ];
    for (const [href, action] of cases) expect(linkAction(href, folder), href).toEqual(action);
    // Without a folder (a chat with no working folder) a relative link does nothing.
    expect(linkAction('../notes/x.txt', null)).toEqual({ kind: 'none' });
    expect(resolveRelative('/w/P', '%E0%A4%A.md')).toBe('/w/P/%E0%A4%A.md');
  });

  it('never leaves a click on a link to the browser', () => {
    const opened: string[] = [];
    const click = (href: string | null) => {
      let prevented = false;
      const anchor = { getAttribute: (name: string) => (name === 'href' ? href : null) };
      const target = { closest: (selector: string) => (selector === 'a' ? anchor : null) };
      followLink(
        {
          target: target as unknown as EventTarget,
          preventDefault: () => {
            prevented = true;
          },
        },
        '/w/P',
        { openFile: (path) => opened.push(`file ${path}`), openExternal: (url) => opened.push(`url ${url}`) },
      );
      return prevented;
    };
    for (const href of ['about:srcdoc', 'mervoline://app/index.html', 'x.md', 'https://x.pl', null]) {
      expect(click(href), String(href)).toBe(true);
    }
    expect(opened).toEqual(['file /w/P/x.md', 'url https://x.pl']);
    // A wiki link goes to its handler by its target, never to the browser.
    const wiki = { getAttribute: (name: string) => (name === 'data-wiki' ? 'notes/plan' : '#') };
    let wikiPrevented = false;
    followLink(
      {
        target: { closest: () => wiki } as unknown as EventTarget,
        preventDefault: () => {
          wikiPrevented = true;
        },
      },
      '/w/P',
      { openFile: () => {}, openExternal: () => {}, openWiki: (target) => opened.push(`wiki ${target}`) },
    );
    expect(wikiPrevented).toBe(true);
    expect(opened.at(-1)).toBe('wiki notes/plan');
    // A click beside the links is the page's own.
    let prevented = false;
    followLink(
      {
        target: { closest: () => null } as unknown as EventTarget,
        preventDefault: () => {
          prevented = true;
        },
      },
      '/w/P',
      { openFile: () => {}, openExternal: () => {} },
    );
    expect(prevented).toBe(false);
  });
});
