// Path texts as the pages show them: only "/" separates.

// The last name of a path ("notes/a.md" → "a.md"); the path itself when it
// has no "/".
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
