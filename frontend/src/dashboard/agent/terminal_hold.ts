// Holds the emulator's screen between draws during a flood of output.
//
// Each frame of a flood would otherwise redraw every row of the screen
// (style, layout and paint of the rows: with the DOM renderer some 25 ms a
// frame, more than the parser gets of it). While the screen is held, the
// rows the emulator asks to have drawn are noted instead, and so is a draw
// that was already due; `drawOnce` lets the next frame draw everything
// noted and what is parsed by then, after which the screen is held again;
// `release` lets every draw through again, the noted rows with the next
// frame. The parser is never stopped: what it parses after a draw waits for
// the next one. The hold works on the emulator's render service, apart from
// the bytes of the stream, so an agent's own synchronized output (`CSI ?
// 2026 h`) is left to the emulator as it is, and a draw waits while either
// holds the screen.
//
// The render service is reached through the emulator's core, which its
// public interface does not show; an emulator without the members this
// relies on gets no hold (`holdScreen` returns null) and draws every frame.

export type HoldState = 'free' | 'held' | 'once';

export interface ScreenHold {
  // From now on, draws wait (a draw already allowed by `drawOnce` is kept).
  hold(): void;
  // The next frame draws the screen; the hold goes on after that draw.
  drawOnce(): void;
  // Draws wait no more; what waited is drawn with the next frame.
  release(): void;
  // Whether draws wait now (not while a draw is due).
  held(): boolean;
  readonly state: HoldState;
}

// The members of xterm.js 6.0.0's render service the hold takes over: the
// request to draw rows, with the next frame, and that frame's draw.
export interface RenderRequests {
  refreshRows(start: number, end: number, isRedrawOnly?: boolean): void;
  _renderRows(start: number, end: number): void;
}

function isRenderRequests(value: unknown): value is RenderRequests {
  if (typeof value !== 'object' || value === null) return false;
  const service = value as Partial<RenderRequests>;
  return typeof service.refreshRows === 'function' && typeof service._renderRows === 'function';
}

// The render service of an opened terminal, when it has the members above.
export function renderRequests(terminal: unknown): RenderRequests | null {
  const service = (terminal as { _core?: { _renderService?: unknown } } | null)?._core?._renderService;
  return isRenderRequests(service) ? service : null;
}

export function holdScreen(service: RenderRequests | null): ScreenHold | null {
  if (!service) return null;
  const refresh = service.refreshRows.bind(service);
  const render = service._renderRows.bind(service);
  let state: HoldState = 'free';
  // The rows asked for while held, first and last.
  let noted: [number, number] | null = null;
  const note = (start: number, end: number) => {
    noted = noted ? [Math.min(noted[0], start), Math.max(noted[1], end)] : [start, end];
  };
  // Asks the next frame to draw the rows noted.
  const askNoted = () => {
    const rows = noted;
    noted = null;
    if (rows) refresh(rows[0], rows[1]);
  };
  service.refreshRows = (start, end, isRedrawOnly) => {
    if (state === 'held') note(start, end);
    else refresh(start, end, isRedrawOnly);
  };
  // A frame's draw asked for before the hold began waits too; the one draw
  // `drawOnce` allows ends it.
  service._renderRows = (start, end) => {
    if (state === 'held') {
      note(start, end);
      return;
    }
    if (state === 'once') state = 'held';
    render(start, end);
  };
  return {
    hold() {
      if (state === 'free') state = 'held';
    },
    drawOnce() {
      if (state !== 'held') return;
      state = 'once';
      askNoted();
    },
    release() {
      state = 'free';
      askNoted();
    },
    held: () => state === 'held',
    get state() {
      return state;
    },
  };
}
