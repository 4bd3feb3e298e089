// Keeps the emulator's selection from redrawing the screen for nothing.
//
// xterm.js 6.0.0 refreshes its selection after every scroll of the screen,
// once a frame, whether or not anything is selected, and its DOM renderer
// answers a selection refresh by drawing every row at once, past a hold of
// the screen (the feed's, terminal_hold.ts, or the agent's synchronized
// output): during a flood of output the rows were drawn every frame whether
// the screen was held or not, and twice in a frame that drew them anyway.
// So a refresh that finds no selection before or after is dropped (the rows
// it would draw are the ones drawn anyway). While the screen is held, a
// selection's refresh is noted instead and drawn with the rows when the
// screen is next drawn (the renderer's own path for a selection that
// changed before a draw). Any other refresh goes through as it is.
//
// The refresh is reached through the emulator's render service, which its
// public interface does not show; an emulator without the members this
// relies on is left as it is (`deferSelectionRedraws` tells whether it was
// changed).

import type { Terminal } from '@xterm/xterm';

type Point = [number, number] | undefined;

export interface SelectionRedraws {
  handleSelectionChanged(start: Point, end: Point, columnSelectMode: boolean): void;
  refreshRows(start: number, end: number, isRedrawOnly?: boolean): void;
  _needsSelectionRefresh: boolean;
  _selectionState: { start: Point; end: Point; columnSelectMode: boolean };
}

function isSelectionRedraws(value: unknown): value is SelectionRedraws {
  if (typeof value !== 'object' || value === null) return false;
  const service = value as Partial<SelectionRedraws>;
  return (
    typeof service.handleSelectionChanged === 'function' &&
    typeof service.refreshRows === 'function' &&
    typeof service._needsSelectionRefresh === 'boolean' &&
    typeof service._selectionState === 'object' &&
    service._selectionState !== null
  );
}

// The render service of an opened terminal, when it has the members above.
export function selectionRedraws(terminal: Terminal): SelectionRedraws | null {
  const core = (terminal as unknown as { _core?: { _renderService?: unknown } })._core;
  const service = core?._renderService;
  return isSelectionRedraws(service) ? service : null;
}

// `held` tells whether the screen is held now; `rows` its number of rows.
export function deferSelectionRedraws(
  service: SelectionRedraws | null,
  held: () => boolean,
  rows: () => number,
): boolean {
  if (!service) return false;
  const redraw = service.handleSelectionChanged.bind(service);
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    const state = service._selectionState;
    // No selection before or after: the rows drawn anyway are all there is
    // to draw.
    if (!start && !end && !state.start && !state.end) return;
    if (!held()) {
      redraw(start, end, columnSelectMode);
      return;
    }
    service._selectionState.start = start;
    service._selectionState.end = end;
    service._selectionState.columnSelectMode = columnSelectMode;
    service._needsSelectionRefresh = true;
    service.refreshRows(0, rows() - 1);
  };
  return true;
}

// xterm.js 6.0.0 also syncs its scroll bar with the buffer on every line the
// buffer scrolls, within the parse: the viewport sets the scroll height and
// position of its scrollable element, which updates its scroll bars, for
// each line of a flood (the parser ran 10-25% slower for it).
// `batchViewportSyncs` returns a runner for the parser's work during which
// these syncs wait, and the last of them runs once the work is done: the
// state it sets is the buffer's at the end, which is all the next frame
// shows. A terminal without the member runs the work as it is.

interface ViewportSync {
  _sync(ydisp?: number): void;
}

function viewportOf(terminal: Terminal): ViewportSync | null {
  const viewport = (terminal as unknown as { _core?: { _viewport?: unknown } })._core?._viewport;
  if (typeof viewport !== 'object' || viewport === null) return null;
  return typeof (viewport as Partial<ViewportSync>)._sync === 'function' ? (viewport as ViewportSync) : null;
}

export function batchViewportSyncs(terminal: Terminal): (work: () => void) => void {
  const viewport = viewportOf(terminal);
  if (!viewport) return (work) => work();
  const sync = viewport._sync.bind(viewport);
  let batching = false;
  let waiting: { ydisp?: number } | null = null;
  viewport._sync = (ydisp?: number) => {
    if (batching) waiting = { ydisp };
    else sync(ydisp);
  };
  return (work) => {
    if (batching) {
      work();
      return;
    }
    batching = true;
    try {
      work();
    } finally {
      batching = false;
      const last = waiting;
      waiting = null;
      if (last) sync(last.ydisp);
    }
  };
}
