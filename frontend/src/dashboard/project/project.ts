// The project page's plain rules: the folder of a project path, names and
// tags of files, milestone dates and the order of the file groups.

import { formatDate, toDate } from '../../shared/dates';

export function projectFolder(path: string): string {
  return path.replace(/\/_project\.md$/, '').replace(/\/+$/, '');
}

export function folderName(folder: string): string {
  return folder.split(/[/\\]/).filter(Boolean).at(-1) ?? '';
}

// The short tag of a file name: its extension, upper case, 3 characters.
export function fileTag(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : 'md').toUpperCase().slice(0, 3) || 'MD';
}

// Today's local date as YYYY-MM-DD, the form of milestone dates.
export function todayText(now = new Date()): string {
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
}

export function milestoneDate(date: string): string {
  return toDate(date) ? formatDate(date, { weekday: true }) : date;
}

// The order of the file groups by status; other statuses follow, then files
// without one.
export const FILE_GROUP_ORDER = ['conflict', 'review', 'new', 'draft', 'done', 'stale'];
