// Fixed choices of the dashboard with their UI labels. Labels are read from
// the catalogue when asked for, in the page's language.

import { translate } from './core';

export interface BackendOption {
  url: string;
  labelKey: string;
  readonly label: string;
}

function backendOption(url: string, labelKey: string): BackendOption {
  return {
    url,
    labelKey,
    get label() {
      return translate(labelKey);
    },
  };
}

// The portal addresses the settings view offers, in this order.
export const BACKEND_OPTIONS: readonly BackendOption[] = [
  backendOption('https://crewvault.app', 'backend.portalProduction'),
  backendOption('https://app.staging.crewvault.app', 'backend.staging'),
  backendOption('https://app.crewvault.app', 'backend.production'),
  backendOption('https://staging.crewvault.app', 'backend.portalStaging'),
];

export type ProjectStatus = 'planning' | 'active' | 'on-hold' | 'done' | 'archived';

export interface StatusBadge {
  readonly label: string;
  cls: string;
}

function badge(labelKey: string, cls: string): StatusBadge {
  return {
    cls,
    get label() {
      return translate(labelKey);
    },
  };
}

// Project status to label and badge class.
export const PROJECT_STATUS: Readonly<Record<ProjectStatus, StatusBadge>> = {
  planning: badge('status.project.planning', 'b-blue'),
  active: badge('status.project.active', 'b-green'),
  'on-hold': badge('status.project.on-hold', 'b-amber'),
  done: badge('status.project.done', 'b-gray'),
  archived: badge('status.project.archived', 'b-gray'),
};

export const FILE_STATUSES = ['new', 'draft', 'review', 'done', 'stale', 'archived'] as const;
export type FileStatus = (typeof FILE_STATUSES)[number];

export const FILE_STATUS_LABEL: Readonly<Record<FileStatus, string>> = Object.defineProperties(
  {} as Record<FileStatus, string>,
  Object.fromEntries(
    FILE_STATUSES.map((status) => [status, { enumerable: true, get: () => translate(`status.file.${status}`) }]),
  ),
);

// The label of a file status: its catalogue label (a project file's
// `_project.md` carries a project status, labelled as such), the status
// itself when it has none, or the label of "no status".
export function fileStatusLabel(status: string | null | undefined): string {
  if (!status) return translate('status.file.none');
  if ((FILE_STATUSES as readonly string[]).includes(status)) {
    return FILE_STATUS_LABEL[status as FileStatus];
  }
  if (Object.hasOwn(PROJECT_STATUS, status)) return PROJECT_STATUS[status as ProjectStatus].label;
  return status;
}

// The label of a document's or card's `type`: a document type of the
// workspace or a knowledge card's kind by its catalogue label, any other
// type as it is written.
export function documentTypeLabel(
  type: string,
  t: { (key: string): string; has(key: string): boolean } = translate,
): string {
  const name = type.trim().toLowerCase();
  for (const key of [`status.docType.${name}`, `know.type.${name}`]) {
    if (t.has(key)) return t(key);
  }
  return type;
}
