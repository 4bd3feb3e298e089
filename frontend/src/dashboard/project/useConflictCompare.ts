// The two versions of a file in sync conflict: the portal's, kept in the
// conflict copy, and the local file; read when the comparison opens.

import { useEffect, useMemo, useState } from 'react';

import { readLocalFile } from '../../shared/api';
import { type Diff, lineDiff } from '../../shared/diff';
import { shownError } from '../../shared/ipc';

export function useConflictCompare(copyPath: string, localPath: string) {
  const [texts, setTexts] = useState<{ copy: string; local: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setTexts(null);
    setError(null);
    // A local file that is gone compares as empty: the copy is all there is.
    Promise.all([readLocalFile(copyPath), readLocalFile(localPath).catch(() => '')]).then(
      ([copy, local]) => {
        if (live) setTexts({ copy, local });
      },
      (failure) => {
        if (live) setError(shownError(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [copyPath, localPath]);
  const diff: Diff | null = useMemo(() => (texts ? lineDiff(texts.copy, texts.local) : null), [texts]);
  return { diff, error };
}
