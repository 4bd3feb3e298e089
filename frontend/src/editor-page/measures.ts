// The performance measures of the editor page, read by the editor
// benchmark through `performance.getEntriesByName`.

// Each auto-save's Markdown export of the document.
export const EXPORT_MEASURE = 'mvl-editor-export';
// Each auto-save from its Markdown export to the end of its history record.
export const SAVE_MEASURE = 'mvl-editor-save';
// Of each auto-save, its one call to the back end: the digest of the text
// it replaces, the text through the bridge, the record and the write, and
// the answer back.
export const SAVE_CALL_MEASURE = 'mvl-editor-save-call';

// Records `name` from `start` (a `performance.now()` time) until now.
export function measure(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // An engine without measures with options: nothing to read.
  }
}
