// The blocks of a long text ("md-run", ./markdown.ts) as a page shows them
// when it puts a huge text in a step at a time (./markdown_dom.ts): each
// block's text is drawn in parts of about `RUN_PART` code units, each part
// laid out only while it is on screen. A block of 32 KiB of one unbroken
// word is some 30,000 pixels tall and took WebKit up to 100 ms to lay out
// whole whenever it came on screen; a part takes a few milliseconds, and
// the blocks off screen stay skipped as they were, so a frame lays out a
// screenful of parts and passes over a few hundred blocks.
//
// The parts live in the block's shadow root, which has no slot: the page
// draws them in place of the block's own text, which stays as the HTML put
// it (the block's HTML, its text and the reply's HTML are unchanged; only
// what is drawn is cut).

// About the most text a part holds.
export const RUN_PART = 4 * 1024;

const PART_STYLE = '.part{display:block;content-visibility:auto;contain-intrinsic-size:auto 300px auto 4000px}';

const isBreak = (unit: number) => unit === 0x20 || unit === 0x0a || unit === 0x09 || unit === 0x200b;

// The parts of a block's text: at most `size` code units each, cut after
// the last space or zero-width space of a part's last quarter where there
// is one (so a line ends between words), never between the halves of a
// surrogate pair.
export function runParts(text: string, size = RUN_PART): string[] {
  const parts: string[] = [];
  for (let from = 0; from < text.length;) {
    let to = Math.min(from + size, text.length);
    if (to < text.length) {
      let cut = to;
      while (cut > to - size / 4 && !isBreak(text.charCodeAt(cut - 1))) cut -= 1;
      if (cut > to - size / 4) to = cut;
      else if (text.charCodeAt(to - 1) >= 0xd800 && text.charCodeAt(to - 1) <= 0xdbff) to -= 1;
    }
    parts.push(text.slice(from, to));
    from = to;
  }
  return parts;
}

let sheet: CSSStyleSheet | null | undefined;

// The parts' style sheet, one for every block; null where the engine has no
// style sheets of its own making.
function partSheet(): CSSStyleSheet | null {
  if (sheet !== undefined) return sheet;
  try {
    sheet = new CSSStyleSheet();
    sheet.replaceSync(PART_STYLE);
  } catch {
    sheet = null;
  }
  return sheet;
}

// Draws a block's text in parts (once; a block without text is left alone).
export function showRunInParts(run: Element): void {
  const text = run.textContent ?? '';
  if (run.shadowRoot || text.length <= RUN_PART || typeof run.attachShadow !== 'function') return;
  const root = run.attachShadow({ mode: 'open' });
  const shared = partSheet();
  if (shared) {
    root.adoptedStyleSheets = [shared];
  } else {
    const style = document.createElement('style');
    style.textContent = PART_STYLE;
    root.append(style);
  }
  for (const piece of runParts(text)) {
    const part = document.createElement('span');
    part.className = 'part';
    part.textContent = piece;
    root.append(part);
  }
}

// Draws the blocks among `nodes` (and inside them) in parts.
export function showRunsInParts(nodes: readonly ChildNode[]): void {
  for (const node of nodes) {
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const element = node as Element;
    if (element.classList.contains('md-run')) showRunInParts(element);
    for (const run of element.querySelectorAll('.md-run')) showRunInParts(run);
  }
}
