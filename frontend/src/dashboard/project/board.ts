// The task board's drag and drop, as plain functions over a local copy of
// the columns. A card is named by its column's title, a NUL and its index
// in that column at the time the board was read; the local copy is the list
// of columns with the cards they hold while the drag runs.

import type { TaskColumn } from '../../shared/api';

export interface LocalColumn {
  title: string;
  cells: string[];
}

export type DropTarget = { kind: 'column'; title: string } | { kind: 'card'; id: string };

export interface TaskMove {
  fromColumn: string;
  fromIndex: number;
  toColumn: string;
  toIndex: number;
}

export const cellId = (column: string, index: number) => `${column}\u0000${index}`;

export function cellOrigin(id: string): { column: string; index: number } {
  const cut = id.lastIndexOf('\u0000');
  return { column: id.slice(0, cut), index: Number(id.slice(cut + 1)) };
}

export function localColumns(columns: readonly TaskColumn[]): LocalColumn[] {
  return columns.map((column) => ({
    title: column.title,
    cells: column.tasks.map((_, index) => cellId(column.title, index)),
  }));
}

function columnOf(local: readonly LocalColumn[], id: string): number {
  return local.findIndex((column) => column.cells.includes(id));
}

function targetColumn(local: readonly LocalColumn[], target: DropTarget): number {
  return target.kind === 'column'
    ? local.findIndex((column) => column.title === target.title)
    : columnOf(local, target.id);
}

// While dragging over another column the card moves into it at once: to its
// end for a column target, else before the target card, or after it when
// the dragged card's top is below the target's middle.
export function dragOver(local: LocalColumn[], dragged: string, target: DropTarget, below: boolean): LocalColumn[] {
  const from = columnOf(local, dragged);
  const to = targetColumn(local, target);
  if (from < 0 || to < 0 || from === to) return local;
  const next = local.map((column) => ({ ...column, cells: column.cells.filter((id) => id !== dragged) }));
  const cells = next[to].cells;
  if (target.kind === 'column') cells.push(dragged);
  else {
    const at = cells.indexOf(target.id);
    cells.splice(below ? at + 1 : at, 0, dragged);
  }
  return next;
}

// The end of a drag: the move to send (null when the card ends where it
// started, or when there is no target) and the local copy after it.
export function dropMove(
  local: LocalColumn[],
  dragged: string,
  target: DropTarget | null,
): { move: TaskMove | null; local: LocalColumn[] } {
  if (target === null) return { move: null, local };
  const col = columnOf(local, dragged);
  if (col < 0) return { move: null, local };
  const cells = local[col].cells;
  const current = cells.indexOf(dragged);
  let index = current;
  if (target.kind === 'card' && target.id !== dragged && cells.includes(target.id)) {
    index = cells.indexOf(target.id);
  } else if (target.kind === 'column' && local[col].title === target.title) {
    index = cells.length - 1;
  }
  const reordered = [...cells];
  reordered.splice(current, 1);
  reordered.splice(index, 0, dragged);
  const next = local.map((column, i) => (i === col ? { ...column, cells: reordered } : column));
  const origin = cellOrigin(dragged);
  const toColumn = local[col].title;
  if (toColumn === origin.column && index === origin.index) return { move: null, local: next };
  return { move: { fromColumn: origin.column, fromIndex: origin.index, toColumn, toIndex: index }, local: next };
}

// A keyboard step of a picked-up card: up and down within its column, left
// and right to the neighbouring column at the nearest index.
export function keyStep(
  local: LocalColumn[],
  dragged: string,
  key: 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight',
): LocalColumn[] {
  const col = columnOf(local, dragged);
  if (col < 0) return local;
  const at = local[col].cells.indexOf(dragged);
  const next = local.map((column) => ({ ...column, cells: [...column.cells] }));
  if (key === 'ArrowUp' || key === 'ArrowDown') {
    const to = key === 'ArrowUp' ? at - 1 : at + 1;
    if (to < 0 || to >= next[col].cells.length) return local;
    next[col].cells.splice(at, 1);
    next[col].cells.splice(to, 0, dragged);
    return next;
  }
  const to = key === 'ArrowLeft' ? col - 1 : col + 1;
  if (to < 0 || to >= next.length) return local;
  next[col].cells.splice(at, 1);
  next[to].cells.splice(Math.min(at, next[to].cells.length), 0, dragged);
  return next;
}

// The move a keyboard drop sends: from the card's identity to where the
// local copy now holds it, or null when that is its own place.
export function keyDrop(local: readonly LocalColumn[], dragged: string): TaskMove | null {
  const col = columnOf(local, dragged);
  if (col < 0) return null;
  const origin = cellOrigin(dragged);
  const toIndex = local[col].cells.indexOf(dragged);
  if (local[col].title === origin.column && toIndex === origin.index) return null;
  return { fromColumn: origin.column, fromIndex: origin.index, toColumn: local[col].title, toIndex };
}

// One move at a time: a drop while one is being sent is ignored.
export class MoveSender {
  private busy = false;

  constructor(private readonly sendMove: (move: TaskMove) => Promise<void>) {}

  get sending(): boolean {
    return this.busy;
  }

  // False when a move was already on its way and this one was dropped.
  async send(move: TaskMove): Promise<boolean> {
    if (this.busy) return false;
    this.busy = true;
    try {
      await this.sendMove(move);
    } finally {
      this.busy = false;
    }
    return true;
  }
}

// Whether a column holds the work in progress: English and Polish titles
// alike ("In progress", "Doing", "W trakcie", "W toku", "W realizacji").
export function isProgressColumn(title: string): boolean {
  return /progress|doing|trakcie|toku|realizacji/i.test(title);
}

// The colour of a column's bar by its title.
export function columnColour(title: string): string {
  const key = title.trim().toLowerCase();
  if (isProgressColumn(key)) return 'var(--accent)';
  switch (key) {
    case 'review':
    case 'do review':
    case 'do przeglądu':
      return 'var(--col-review, #4a6d8c)';
    case 'done':
    case 'gotowe':
    case 'zrobione':
      return 'var(--bdot-done, #16a34a)';
    default:
      return 'var(--col-todo, #a3a3a3)';
  }
}
