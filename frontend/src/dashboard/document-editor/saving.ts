// Saving the document editor's text: one step of the back end writes it only
// while the file still holds the text the editor read or last wrote, so a
// change made on disk meanwhile (another window, an agent) is never written
// over unasked.

import { FILE_CHANGED_ON_DISK } from '../../shared/api/files';
import { isErrorCode } from '../../shared/ipc';

export interface SaveCalls {
  // write_local_file: with `expected`, only while the file holds it.
  write: (path: string, text: string, expected?: string) => Promise<unknown>;
  read: (path: string) => Promise<string>;
  // Whether the person wants the file, changed on disk, overwritten.
  askOverwrite: () => Promise<boolean>;
}

// Writes `text` over `path` while it still holds `saved`. When the file
// changed on disk meanwhile (or is gone) the person is asked: declined,
// nothing is written ('declined'); accepted, the text goes over the version
// on disk at that moment, so a change made after it is still refused, or,
// when the file cannot be read (gone), in its place. Other failures reject.
export async function saveOverRead(
  calls: SaveCalls,
  path: string,
  text: string,
  saved: string,
): Promise<'saved' | 'declined'> {
  try {
    await calls.write(path, text, saved);
    return 'saved';
  } catch (error) {
    if (!isErrorCode(error, FILE_CHANGED_ON_DISK)) throw error;
  }
  const disk = await calls.read(path).catch(() => null);
  if (!(await calls.askOverwrite())) return 'declined';
  await calls.write(path, text, disk ?? undefined);
  return 'saved';
}
