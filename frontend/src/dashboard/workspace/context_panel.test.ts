import { describe, expect, it } from 'vitest';

import type { LintIssue, WorkspaceFile } from '../../shared/api';
import { extensionChip, panelSubject, relatedTypeKey, structureRows, suggestions, wikiTargets } from './context_panel';

const file = (path: string, status: string | null, title: string | null = null): WorkspaceFile =>
  ({ path, name: path.split('/').at(-1) ?? path, status, file_type: 'md', title, tags: [] }) as WorkspaceFile;
const issue = (path: string, code: string, message = 'm'): LintIssue =>
  ({ path, severity: 'warning', code, message }) as LintIssue;

describe('context panel', () => {
  it('takes a project, a folder or the current file from the view', () => {
    expect(panelSubject({ kind: 'project', path: '/w/P' })).toEqual({ kind: 'project', path: '/w/P' });
    expect(panelSubject({ kind: 'project', path: '/w/P/_project.md' })).toEqual({ kind: 'project', path: '/w/P' });
    expect(panelSubject({ kind: 'folder', path: '/w/F' })).toEqual({ kind: 'folder', path: '/w/F' });
    expect(panelSubject({ kind: 'edit', path: '/w/P/a.md' })).toEqual({ kind: 'other', file: '/w/P/a.md' });
    expect(panelSubject({ kind: 'today' })).toEqual({ kind: 'other', file: null });
  });

  it('suggests two reviews, two stale files and one invalid file', () => {
    const files = [
      file('/w/a.md', 'review', 'A'),
      file('/w/b.md', 'draft'),
      file('/w/c.md', 'review'),
      file('/w/d.md', 'review'),
    ];
    const lint = [
      issue('/w/s1.md', 'stale_file'),
      issue('/w/x.md', 'invalid_status', 'bad'),
      issue('/w/s2.md', 'stale_file'),
      issue('/w/s3.md', 'stale_file'),
      issue('/w/y.md', 'invalid_date'),
    ];
    expect(suggestions(files, lint)).toEqual([
      { kind: 'review', path: '/w/a.md', label: 'A' },
      { kind: 'review', path: '/w/c.md', label: 'c.md' },
      { kind: 'refresh', path: '/w/s1.md', name: 's1.md' },
      { kind: 'refresh', path: '/w/s2.md', name: 's2.md' },
      { kind: 'invalid', path: '/w/x.md', name: 'x.md', code: 'invalid_status', message: 'bad' },
    ]);
    expect(suggestions([], [])).toEqual([]);
  });

  it('orders the structure, reads wiki links and labels chips', () => {
    expect(structureRows({ untracked: 2, done: 1, weird: 5, review: 0, draft: 3 })).toEqual([
      { status: 'draft', count: 3 },
      { status: 'done', count: 1 },
      { status: 'untracked', count: 2 },
    ]);
    expect(wikiTargets('See [[Plan]], [[Anna|A]] and [[Plan]]; [[]] and [[open')).toEqual(['Plan', 'Anna|A']);
    expect(['report.pdf', 'notes.markdown', 'Makefile', '/w/a.b/c.tar.gz'].map(extensionChip)).toEqual([
      'PDF',
      'MAR',
      'MAK',
      'GZ',
    ]);
    expect([relatedTypeKey('person'), relatedTypeKey('project'), relatedTypeKey(null)]).toEqual([
      'related.person',
      null,
      null,
    ]);
  });
});
