// Handing a file to the editor page: the page that asks writes the file's
// path under `StorageKeys.editorOpen` and shows the editor's web view
// (`switch_view` "files"); the editor page takes the path when it starts,
// when the key changes (the `storage` event of the shared store) and when it
// becomes visible. The editor opens it with `read_local_file`, whose guard
// checks it like every other path. No path means: just show the editor.

import { switchView } from './api/windows';
import { StorageKeys, readStorage, removeStorage, writeStorage } from './core/storage';

export async function openInEditor(path: string | null): Promise<void> {
  if (path === null) removeStorage(StorageKeys.editorOpen);
  else writeStorage(StorageKeys.editorOpen, path);
  await switchView('files');
}

// The path handed over, once: absolute, without control characters.
export function takeEditorHandover(): string | null {
  const path = readStorage(StorageKeys.editorOpen);
  if (path === null) return null;
  removeStorage(StorageKeys.editorOpen);
  // eslint-disable-next-line no-control-regex -- control characters are what is refused
  if (!path.startsWith('/') || /[\u0000-\u001f\u007f]/.test(path)) return null;
  return path;
}
