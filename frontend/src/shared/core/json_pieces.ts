// A value's JSON text in pieces: put together in order they are exactly
// `JSON.stringify(value, null, indent)`, but no piece costs more than a
// slice of a long string. For texts of megabytes (a chat file, a call's
// arguments) that are made a piece at a time between other tasks.
//
// A long string is cut into slices of `piece` code units, never between
// the halves of a surrogate pair, each quoted by the engine itself; a
// value whose texts are shorter than `piece` together is one piece, as the
// engine writes it. Containers in between are written here with the
// engine's rules: members whose value has no JSON text are left out of an
// object and are null in an array, `toJSON` is asked first, and with an
// indent each member is on a line of its own. A cyclic value throws, as
// the engine does.

// The code units of a string slice, and about the most text a piece holds.
export const JSON_PIECE = 64 * 1024;

// Whether the strings and names in `value` pass `limit` code units together
// (counting 8 for every other value); stops as soon as they do.
export function jsonLargerThan(value: unknown, limit: number): boolean {
  let size = 0;
  const stack: unknown[] = [value];
  while (stack.length > 0) {
    const next = stack.pop();
    if (typeof next === 'string') size += next.length;
    else if (Array.isArray(next)) {
      size += 2;
      for (const item of next) stack.push(item);
    } else if (next !== null && typeof next === 'object') {
      size += 2;
      for (const [key, item] of Object.entries(next)) {
        size += key.length + 4;
        stack.push(item);
      }
    } else size += 8;
    if (size >= limit) return true;
  }
  return false;
}

const HIGH_SURROGATE = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

// The value as the engine writes it: what its `toJSON` gives, a boxed
// string, number or boolean unboxed.
function jsonValue(key: string, value: unknown): unknown {
  let own = value;
  const withJson = own as { toJSON?: (key: string) => unknown } | null;
  if (withJson !== null && typeof withJson === 'object' && typeof withJson.toJSON === 'function') {
    own = withJson.toJSON(key);
  }
  if (own instanceof String || own instanceof Number || own instanceof Boolean) own = own.valueOf();
  return own;
}

function* stringPieces(text: string, piece: number): Generator<string> {
  yield '"';
  for (let from = 0; from < text.length;) {
    let to = Math.min(from + piece, text.length);
    if (to < text.length && HIGH_SURROGATE(text.charCodeAt(to - 1)) && to - 1 > from) to -= 1;
    yield JSON.stringify(text.slice(from, to)).slice(1, -1);
    from = to;
  }
  yield '"';
}

function* valuePieces(
  value: unknown,
  gap: string,
  indent: string,
  piece: number,
  open: Set<object>,
): Generator<string> {
  if (!jsonLargerThan(value, piece)) {
    const text = JSON.stringify(value, null, gap) as string | undefined;
    yield text === undefined ? 'null' : gap === '' ? text : text.replaceAll('\n', `\n${indent}`);
    return;
  }
  if (typeof value === 'string') {
    yield* stringPieces(value, piece);
    return;
  }
  if (value === null || typeof value !== 'object') {
    yield (JSON.stringify(value) as string | undefined) ?? 'null';
    return;
  }
  const container = value;
  if (open.has(container)) throw new TypeError('JSON text of a cyclic value');
  open.add(container);
  const inner = indent + gap;
  const separator = gap === '' ? ',' : `,\n${inner}`;
  if (Array.isArray(container) && container.length === 0) {
    yield '[]';
  } else if (Array.isArray(container)) {
    yield gap === '' ? '[' : `[\n${inner}`;
    for (let i = 0; i < container.length; i += 1) {
      if (i > 0) yield separator;
      const item = jsonValue(String(i), container[i]);
      yield* valuePieces(omitted(item) ? null : item, gap, inner, piece, open);
    }
    yield gap === '' ? ']' : `\n${indent}]`;
  } else {
    let first = true;
    for (const key of Object.keys(container)) {
      const member = jsonValue(key, (container as Record<string, unknown>)[key]);
      if (omitted(member)) continue;
      yield first ? (gap === '' ? '{' : `{\n${inner}`) : separator;
      first = false;
      yield JSON.stringify(key) + (gap === '' ? ':' : ': ');
      yield* valuePieces(member, gap, inner, piece, open);
    }
    yield first ? '{}' : gap === '' ? '}' : `\n${indent}}`;
  }
  open.delete(container);
}

// What has no JSON text of its own (left out of objects, null in arrays).
const omitted = (value: unknown) => value === undefined || typeof value === 'function' || typeof value === 'symbol';

// The pieces of `JSON.stringify(value, null, indent)`; a value without a
// JSON text (undefined) gives the one piece "null".
export function* jsonPieces(value: unknown, indent = 0, piece = JSON_PIECE): Generator<string> {
  const gap = ' '.repeat(Math.max(0, Math.min(10, Math.floor(indent))));
  yield* valuePieces(jsonValue('', value), gap, '', Math.max(2, piece), new Set());
}
