// What the page says about saving the open file, and whether an auto-save
// may write.

import { FILE_CHANGED_ON_DISK } from '../shared/api/files';
import { isErrorCode, shownError } from '../shared/ipc';

// What the page shows about the open file's saving: nothing while the last
// save went through; the file changed on disk since the page read it (the
// page never writes over it unasked); or the last save failed. Each stays
// until a later save succeeds.
export type SaveNotice = { kind: 'none' } | { kind: 'changed' } | { kind: 'failed'; message: string };

export const NO_NOTICE: SaveNotice = { kind: 'none' };

// The notice after a save of the open file: success clears it; the back
// end's "file changed on disk" is a change; any other error a failure with
// its text.
export function noticeAfterSave(outcome: { ok: true } | { ok: false; error: unknown }): SaveNotice {
  if (outcome.ok) return NO_NOTICE;
  if (isErrorCode(outcome.error, FILE_CHANGED_ON_DISK)) return { kind: 'changed' };
  return { kind: 'failed', message: shownError(outcome.error) };
}

// Whether an auto-save may write: never while the file is known to have
// changed on disk, so that only the person's choice writes over it.
export function mayAutoSave(notice: SaveNotice): boolean {
  return notice.kind !== 'changed';
}
