import { describe, expect, it } from 'vitest';

import { attachLink, firstOf, inlinePieces, resolveLink } from './links';

describe('project links and lists', () => {
  const files = [
    { name: 'plan.md', path: '/w/P/notes/plan.md', group: 'notes' },
    { name: 'plan.md', path: '/w/P/deliverables/plan.md', group: 'deliverables' },
    { name: 'brief.md', path: '/w/P/notes/brief.md', group: 'notes' },
  ];

  it('prefers deliverables for a bare name, and matches path tails', () => {
    expect(resolveLink(files, 'Plan')?.path).toBe('/w/P/deliverables/plan.md');
    expect(resolveLink(files, 'notes/plan')?.path).toBe('/w/P/notes/plan.md');
    expect(resolveLink(files, 'notes/brief.md')?.path).toBe('/w/P/notes/brief.md');
    expect(resolveLink(files, 'missing')).toBeNull();
  });

  it('reads bold, code and wiki links with labels from a STATUS.md line', () => {
    expect(inlinePieces('**Druk** w `piątek`, zob. [[ plan | plan druku ]] i [[notes/brief]] **')).toEqual([
      { kind: 'bold', text: 'Druk' },
      { kind: 'text', text: ' w ' },
      { kind: 'code', text: 'piątek' },
      { kind: 'text', text: ', zob. ' },
      { kind: 'link', target: 'plan', label: 'plan druku' },
      { kind: 'text', text: ' i ' },
      { kind: 'link', target: 'notes/brief', label: 'notes/brief' },
      { kind: 'text', text: ' ' },
    ]);
  });

  it('shows 2 of 60 orphans and 58 more, and a relative link for attaching', () => {
    const orphans = Array.from({ length: 60 }, (_, i) => ({ name: `f${i}.md`, path: `/w/P/f${i}.md` }));
    const shown = firstOf(orphans, 2, false);
    expect([shown.rows.length, shown.more]).toEqual([2, 58]);
    expect(firstOf(orphans, 2, true).rows).toHaveLength(60);
    expect(attachLink('/w/P/', { name: 'a.md', path: '/w/P/notes/a.md' })).toBe('notes/a');
    expect(attachLink('/w/P', { name: 'x.md', path: '/w/Q/x.md' })).toBe('x');
  });
});
