// The performance measures of the editor page, read by the editor
// benchmark through `performance.getEntriesByName`.

// Each auto-save's Markdown export of the document.
export const EXPORT_MEASURE = 'mvl-editor-export';
// Each auto-save from its Markdown export to the end of its history record.
export const SAVE_MEASURE = 'mvl-editor-save';

// Records `name` from `start` (a `performance.now()` time) until now.
export function measure(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // An engine without measures with options: nothing to read.
  }
}
