// The files of one project, for resolving its wiki links where a view shows
// a file of it (the file view, the context panel).

import { useEffect, useState } from 'react';

import { type FolderFile, projectDetail } from '../../shared/api';

const NONE: FolderFile[] = [];

// The project's files; none while they load, on a failure or without a
// project.
export function useProjectFiles(projectPath: string | null, refreshToken = 0): FolderFile[] {
  const [files, setFiles] = useState<{ path: string | null; files: FolderFile[] }>({ path: null, files: NONE });
  useEffect(() => {
    if (!projectPath) return;
    let live = true;
    projectDetail(projectPath).then(
      (detail) => {
        if (live) setFiles({ path: projectPath, files: detail.files });
      },
      () => {
        if (live) setFiles({ path: projectPath, files: NONE });
      },
    );
    return () => {
      live = false;
    };
  }, [projectPath, refreshToken]);
  return files.path === projectPath ? files.files : NONE;
}
