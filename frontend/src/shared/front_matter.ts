// The front matter block of a Markdown file: a few `key: value` lines
// between two `---` lines at the very start. This is the pages' one reader
// of that block (every page and feature reads front matter here), and it
// follows the program's own reader (src/workspace/convention.h) line for
// line, so a file has the same front matter and the same body in a view as
// in the back end; tests/fixtures/front_matter_cases.json is the table of
// cases both must pass.
//
// It is no YAML parser: it knows flat `key: value` lines, inline lists in
// square brackets and lists of `- item` lines under a key with an empty
// value; indentation is ignored and multi-line strings are not supported.
// White space is Unicode White_Space; nothing here throws.
//
// The block opens with "---" and LF or CR LF as the very first characters
// (one byte order mark before them is passed over; a second one, a blank or
// a blank line first means no block) and closes at the next line that
// begins with "---", whatever follows the dashes on it. A closing line
// directly after the opening one closes nothing, and a block that is never
// closed is no block. The body is the text after the closing line: from the
// character after that line's LF (empty when the closing line ends the
// text). Lines end at LF, a CR before the LF dropped; in order:
//  - "- item" (after leading white space) appends the cleaned item to the
//    list of the current list key, also an item that comes out empty;
//    ignored when there is no current list key;
//  - "key:" with an empty value makes `key` the current list key;
//  - "key: [a, b]" stores the cleaned, non-empty items as the list of `key`
//    (replacing an earlier one) and ends the current list;
//  - "key: value" stores the cleaned value as the scalar of `key` (a later
//    line wins) and ends the current list;
//  - any other line (blank, no colon) is skipped and keeps the current list.
// Only the first colon of a line separates key and value; keys are trimmed
// and kept as written (case-sensitive, possibly empty). A key with an empty
// value and no items under it stands in neither map.
//
// Cleaning a value: cut at the first " #" (an inline comment), trim, drop one
// pair of surrounding double quotes, then one pair of single quotes, trim.

export interface FrontMatterBlock {
  scalars: Record<string, string>;
  lists: Record<string, string[]>;
}

export interface FrontMatter {
  // The scalar values by key.
  fields: Record<string, string>;
  // The list values by key (a key may stand in both).
  lists: Record<string, string[]>;
  // The text after the block's closing line (the whole text without a
  // block).
  body: string;
  // Where the body starts in the text: the length of the block with its
  // closing line (0 without a block).
  bodyStart: number;
}

const WHITE_SPACE_START = /^\p{White_Space}+/u;
const WHITE_SPACE_END = /\p{White_Space}+$/u;

const trimStart = (text: string) => text.replace(WHITE_SPACE_START, '');
const trimEnd = (text: string) => text.replace(WHITE_SPACE_END, '');
const trim = (text: string) => trimStart(trimEnd(text));

// Where the block's lines start and where its closing marker (the LF before
// the closing dashes) is, or null when the text has no block. One leading
// byte-order mark (U+FEFF) is passed over.
function findBlock(text: string): { start: number; close: number } | null {
  const mark = text.startsWith('\ufeff') ? 1 : 0;
  let start: number;
  if (text.startsWith('---\n', mark)) start = mark + 4;
  else if (text.startsWith('---\r\n', mark)) start = mark + 5;
  else return null;
  // Searching from the first character of the block, so a closing line can
  // never directly follow the opening one.
  const close = text.indexOf('\n---', start);
  return close < 0 ? null : { start, close };
}

// The cleaning rule of one value (see the top of this file).
export function cleanFrontMatterValue(text: string): string {
  let value = text;
  const comment = value.indexOf(' #');
  if (comment >= 0) value = value.slice(0, comment);
  value = trim(value);
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.slice(1, -1);
  if (value.length >= 2 && value.startsWith("'") && value.endsWith("'")) value = value.slice(1, -1);
  return trim(value);
}

// The items of an inline list (the text between its brackets): pieces split
// at every "," (inside quotes too), each cleaned, empty ones dropped.
function inlineListItems(inner: string): string[] {
  return inner
    .split(',')
    .map(cleanFrontMatterValue)
    .filter((item) => item !== '');
}

function splitLines(block: string): string[] {
  if (block === '') return [];
  const lines = block.split('\n');
  // A trailing LF starts no further line.
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
}

// The block at the start of `text` as its two maps, or null when the text
// has none.
export function readFrontMatterBlock(text: string): FrontMatterBlock | null {
  const found = findBlock(text);
  if (!found) return null;
  // Without a prototype, so that any key (even "__proto__") is a plain entry.
  const scalars: Record<string, string> = Object.create(null);
  const lists: Record<string, string[]> = Object.create(null);
  let listKey: string | null = null;
  for (const line of splitLines(text.slice(found.start, found.close))) {
    const right = trimEnd(line);
    const trimmed = trimStart(right);
    if (trimmed.length >= 2 && trimmed.startsWith('- ')) {
      if (listKey !== null) (lists[listKey] ??= []).push(cleanFrontMatterValue(trimmed.slice(2)));
      continue;
    }
    const colon = right.indexOf(':');
    if (colon < 0) continue;
    const key = trim(right.slice(0, colon));
    const value = trim(right.slice(colon + 1));
    if (value === '') {
      listKey = key;
    } else if (value.length >= 2 && value.startsWith('[') && value.endsWith(']')) {
      lists[key] = inlineListItems(value.slice(1, -1));
      listKey = null;
    } else {
      scalars[key] = cleanFrontMatterValue(value);
      listKey = null;
    }
  }
  return { scalars, lists };
}

// Where the body starts: past the closing line and its LF, the text's
// length when the closing line ends the text; 0 when the text has no block.
export function frontMatterEnd(text: string): number {
  const found = findBlock(text);
  if (!found) return 0;
  // The closing line starts right after the LF at `close`.
  const end = text.indexOf('\n', found.close + 1);
  return end < 0 ? text.length : end + 1;
}

// The text after the block; the whole text when it has none.
export function stripFrontMatter(text: string): string {
  return text.slice(frontMatterEnd(text));
}

// The front matter of a file and the body after it; without a block, no
// fields and the whole text as the body.
export function parseFrontmatter(text: string): FrontMatter {
  const block = readFrontMatterBlock(text);
  if (!block) return { fields: Object.create(null), lists: Object.create(null), body: text, bodyStart: 0 };
  const bodyStart = frontMatterEnd(text);
  return { fields: block.scalars, lists: block.lists, body: text.slice(bodyStart), bodyStart };
}
