// Readies a new terminal for its agent's first output.
//
// Two costs of the emulator fall on the first screen an agent draws. Its
// screen renderer measures the width of each character, in each weight, the
// first time it draws it, and every measure is a layout of the page: a first
// screen of prose holds a hundred or so, each laying out the rows drawn just
// before it (60-100 ms in one frame). And the engine runs the emulator's
// parser, and its path for lines scrolling into the scrollback, slowly until
// they have run a while (a first write of 32 KiB took 40-50 ms). The first
// is paid once per terminal, the second once per page.
//
// So before the agent starts, the terminal parses and draws screens of text
// in the characters and styles agents use, inked in the terminal's own
// background colour: lines in their styles, enough of them to scroll; then
// the printable ASCII characters and the agents' own marks, plain; then the
// same, bold. Each screen is one frame's work, a few tens of milliseconds,
// and its measures come with few other rows to lay out. (Drawn, not
// concealed: a concealed cell is drawn as a blank, which would leave the
// glyphs to be rasterised in the first frame of the stream.) The cursor is
// hidden meanwhile, and the caller hides the scroll bar. Once the last
// screen is drawn, the screen and its scrollback are cleared, the cursor
// shown, and `ready` runs when the clearing is parsed.
//
// A terminal that draws nothing (hidden, or not on the screen) would never
// come to draw the text; each screen is given up after `timeoutMs`.
// Callers skip the warm-up for a terminal they know to be hidden.

export interface WarmTerminal {
  readonly rows: number;
  readonly cols: number;
  write(data: string, parsed?: () => void): void;
  onRender(listener: () => void): { dispose(): void };
}

// The marks agents draw most: bullets, tree and box lines, spinners,
// arrows, ticks.
const MARKS =
  '\u25cf\u23bf\u273b\u2736\u2733\u2722\u00b7\u2026\u2193\u2191\u2192\u2500\u2502\u256d\u256e\u2570\u256f\u276f\u2713\u2717\u2714\u2718';

// The styles agents' lines come in (SGR parameters): bold blue, green, a
// 256-colour orange, dim, plain, italic, underlined, inverse, true colour,
// grey, bold red, yellow. The ink given after them wins over their colours.
const LINE_STYLES = ['1;34', '32', '38;5;208', '2', '', '3', '4', '7', '38;2;200;100;50', '90', '1;31', '33'];

const PROSE =
  'The licences for most software are designed to take away your freedom to share and change it (see 2.1, \u00a74).';

const ESC = '\u001b';
export const WARM_UP_END = `${ESC}[0m${ESC}[H${ESC}[2J${ESC}[3J${ESC}[?25h`;

function printable(): string {
  let text = '';
  for (let code = 0x20; code < 0x7f; code += 1) text += String.fromCharCode(code);
  return text;
}

// Splits `text` into pieces of at most `width` characters (code points).
function pieces(text: string, width: number): string[] {
  const chars = Array.from(text);
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += width) out.push(chars.slice(i, i + width).join(''));
  return out;
}

// An `#rrggbb` colour as the SGR parameters of that foreground.
function inkParameters(ink: string): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(ink);
  if (!match) return '8'; // not a colour we can match: concealed, blanks
  return `38;2;${match
    .slice(1)
    .map((hex) => parseInt(hex, 16))
    .join(';')}`;
}

// The warm-up screens for a terminal of `rows` by `cols` whose background is
// `ink`, drawn one after the other: lines within the width, a dozen more than
// the rows; the plain characters to measure; the bold ones. The characters
// come at the bottom of their screen, on the part drawn; a terminal too small
// for them all measures what it shows.
export function warmUpScreens(rows: number, cols: number, ink: string): string[] {
  const width = Math.max(1, cols - 1);
  const measured = printable() + MARKS;
  const inked = inkParameters(ink);
  const line = (style: string, text: string) => `${ESC}[0;${style ? `${style};` : ''}${inked}m${text}${ESC}[0m\r\n`;
  let first = `${ESC}[?25l`;
  const prose = pieces(`\u25cf ${PROSE}`, width)[0]!;
  for (let i = 0; i < Math.max(1, rows) + 12; i += 1) first += line(LINE_STYLES[i % LINE_STYLES.length]!, prose);
  const plain = pieces(measured, width)
    .map((text) => line('', text))
    .join('');
  const bold = pieces(measured, width)
    .map((text) => line('1', text))
    .join('');
  return [first, plain, bold];
}

// Draws the warm-up screens in `ink` (the terminal's background colour),
// each once, then clears the screen and, once the clearing is parsed, runs
// `ready`. Returns a cancel: after it, `ready` does not run and nothing more
// is written.
export function warmUp(terminal: WarmTerminal, ink: string, ready: () => void, timeoutMs = 250): () => void {
  const screens = warmUpScreens(terminal.rows, terminal.cols, ink);
  let cancelled = false;
  let rendered: { dispose(): void } | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const settle = () => {
    rendered?.dispose();
    rendered = null;
    clearTimeout(timer);
  };
  const show = (index: number) => {
    if (index === screens.length) {
      terminal.write(WARM_UP_END, () => {
        if (!cancelled) ready();
      });
      return;
    }
    let shown = false;
    const next = () => {
      if (shown || cancelled) return;
      shown = true;
      settle();
      show(index + 1);
    };
    timer = setTimeout(next, timeoutMs);
    terminal.write(screens[index]!, () => {
      // The draw that follows the parse is the one that shows the screen.
      if (!shown && !cancelled) rendered = terminal.onRender(next);
    });
  };
  show(0);
  return () => {
    cancelled = true;
    settle();
  };
}
