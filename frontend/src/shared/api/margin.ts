// Actions from a document's margin and the project view on fact files.
//
//   promote_fact { project, file, asName } -> null; shares the private fact
//     file as knowledge/<asName or file>; "outside_workspace",
//     "bad_fact_file", "fact_gone", "fact_file_exists"

import { invokeCommand } from '../ipc';

export const promoteFact = (project: string, file: string, asName: string | null = null) =>
  invokeCommand<null>('promote_fact', { project, file, asName });
