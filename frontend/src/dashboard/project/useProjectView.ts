// The state of the project page and its calls: the project's detail, its
// index status and linked repositories, re-read on changes, and the actions
// that change the project.

import { useCallback, useEffect, useState } from 'react';

import {
  type IndexStatus,
  type LinkedRoot,
  type ProjectView as Detail,
  indexStatus,
  listLinkedRoots,
  projectDetail,
  setProjectStatus,
} from '../../shared/api';
import { useI18n } from '../../shared/core';
import { confirmDialog } from '../../shared/dialog';
import { shownError } from '../../shared/ipc';
import { useLoad } from '../../shared/loading';
import { useEvents } from '../shell/events';
import { folderName, projectFolder } from './project';
import { reportError } from '../../shared/notices';

// Runs a change of the project and reads it again; a failure is shown with
// the text of `failKey`.
export type ProjectAct = (run: () => Promise<unknown>, failKey: string) => Promise<void>;

export function useProjectView(path: string, refreshToken: number) {
  const { t } = useI18n();
  const folder = projectFolder(path);
  const name = folderName(folder);
  const [roots, setRoots] = useState<LinkedRoot[]>([]);
  const [reload, setReload] = useState(0);
  const again = useCallback(() => setReload((n) => n + 1), []);
  // Another project starts from "loading"; a refresh keeps the page shown.
  const load = useLoad<Detail>(() => projectDetail(path), path, `${refreshToken}:${reload}`);
  const detail = load.value;
  const indexLoad = useLoad<IndexStatus>(() => indexStatus(folder), folder, refreshToken);
  const index = indexLoad.value;
  // A failed read of the linked repositories keeps those shown and says so.
  const [rootsError, setRootsError] = useState<unknown>(null);
  const readRoots = useCallback(
    () =>
      listLinkedRoots().then(
        (list) => {
          setRoots(list.filter((root) => root.project === name));
          setRootsError(null);
        },
        (error: unknown) => setRootsError(error ?? 'error'),
      ),
    [name],
  );
  useEffect(() => {
    void readRoots();
  }, [readRoots, refreshToken]);
  useEvents(['index-updated'], indexLoad.reload);

  const act: ProjectAct = useCallback(
    async (run, failKey) => {
      try {
        await run();
        again();
      } catch (error) {
        reportError(t(failKey, { message: shownError(error) }));
      }
    },
    [again, t],
  );

  // Archives the project after a question, or takes it out of the archive.
  const toggleArchive = useCallback(async () => {
    if (detail?.meta.status === 'archived') {
      await act(() => setProjectStatus(folder, 'on-hold'), 'projectView.unarchiveFailed');
      return;
    }
    if (!(await confirmDialog(t('projectView.archiveConfirm')).catch(() => false))) return;
    await act(() => setProjectStatus(folder, 'archived'), 'projectView.archiveFailed');
  }, [act, detail, folder, t]);

  return {
    folder,
    name,
    load,
    detail,
    index,
    indexLoad,
    roots,
    rootsError,
    again,
    loads: reload,
    readRoots,
    act,
    toggleArchive,
  };
}
