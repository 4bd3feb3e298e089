// The view records of the Workspace tab, their breadcrumbs and the project
// a view belongs to.

import { translate } from '../../shared/core';

export type ProjectSection = 'overview' | 'files' | 'activity';

export type View =
  | { kind: 'today' }
  | { kind: 'tasks' }
  | { kind: 'inbox'; focus?: string }
  | { kind: 'history' }
  | { kind: 'friction' }
  | { kind: 'settings' }
  | { kind: 'reports'; focus?: string }
  | { kind: 'glimpse'; cloudId: number | string; name: string }
  | { kind: 'folder'; path: string }
  | { kind: 'file'; path: string }
  | { kind: 'edit'; path: string }
  | { kind: 'review'; path: string }
  | { kind: 'project'; path: string; section?: ProjectSection; highlightTask?: string };

export type ViewKind = View['kind'];

export const TODAY: View = { kind: 'today' };

const KINDS: readonly ViewKind[] = [
  'today',
  'tasks',
  'inbox',
  'history',
  'friction',
  'settings',
  'reports',
  'glimpse',
  'folder',
  'file',
  'edit',
  'review',
  'project',
];

// A view record read back from a history entry, or null when it is not one.
export function asView(value: unknown): View | null {
  if (value === null || typeof value !== 'object') return null;
  const kind = (value as { kind?: unknown }).kind;
  if (typeof kind !== 'string' || !KINDS.includes(kind as ViewKind)) return null;
  const path = (value as { path?: unknown }).path;
  if (['folder', 'file', 'edit', 'review', 'project'].includes(kind) && typeof path !== 'string') {
    return null;
  }
  return value as View;
}

export function viewPath(view: View): string | null {
  return 'path' in view ? view.path : null;
}

function components(path: string): string[] {
  return path.split(/[/\\]/).filter((part) => part !== '');
}

export const PRODUCT_NAME = 'Mervoline';

export function sectionLabel(section: ProjectSection | undefined): string {
  return translate(`nav.section.${section ?? 'overview'}`);
}

export function breadcrumbs(view: View): string[] {
  const crumbs = [PRODUCT_NAME];
  switch (view.kind) {
    case 'today':
    case 'tasks':
    case 'inbox':
    case 'history':
    case 'friction':
    case 'settings':
    case 'reports':
      crumbs.push(translate(`nav.${view.kind}`));
      break;
    case 'glimpse':
      crumbs.push(translate('nav.reports'), view.name);
      break;
    case 'folder':
    case 'file':
    case 'edit':
    case 'review':
      crumbs.push(components(view.path).at(-1) ?? view.path);
      break;
    case 'project': {
      const parts = components(view.path);
      crumbs.push(parts.at(-2) ?? '', sectionLabel(view.section));
      break;
    }
  }
  return crumbs;
}

function normal(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

// The first project whose folder is the view's path or a parent of it.
export function currentProject<T extends { path: string }>(projects: T[], view: View): T | null {
  const path = viewPath(view);
  if (path === null) return null;
  const target = normal(path);
  return (
    projects.find((project) => {
      const folder = normal(project.path);
      return target === folder || target.startsWith(`${folder}/`);
    }) ?? null
  );
}
