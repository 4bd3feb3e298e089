// The lint step's twin: the project's rules run on lint-fixture/, a small
// tree with planted faults, and must report exactly those faults, each
// where it was planted (and nothing on the clean files).

import { fileURLToPath } from 'node:url';
import { dirname, relative } from 'node:path';

import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

import { frontendConfig } from '../eslint.config.js';

const frontend = dirname(dirname(fileURLToPath(import.meta.url)));

// Each planted fault: the file, the line and the rule that must report it.
const PLANTED: [file: string, line: number, rule: string][] = [
  ['src/shared/leak.ts', 1, 'import-x/no-restricted-paths'],
  ['src/dashboard/shell/routing.ts', 1, 'import-x/no-restricted-paths'],
  ['src/dashboard/lists/TasksView.tsx', 1, 'import-x/no-restricted-paths'],
  ['src/dashboard/project/ProjectView.tsx', 1, 'import-x/no-restricted-paths'],
  ['src/dashboard/project/ProjectView.tsx', 1, 'import-x/no-cycle'],
  ['src/dashboard/App.tsx', 3, 'import-x/no-cycle'],
  ['src/dashboard/workspace/WorkspaceTab.tsx', 2, 'import-x/no-cycle'],
  ['src/dashboard/inbox/facts.ts', 1, 'import-x/no-cycle'],
  ['src/dashboard/inbox/notes.ts', 1, 'import-x/no-cycle'],
  ['src/editor-page/main.tsx', 1, 'import-x/no-restricted-paths'],
  ['src/dashboard/today/TodayView.tsx', 10, 'react-hooks/rules-of-hooks'],
  ['src/dashboard/today/TodayView.tsx', 15, 'react-hooks/exhaustive-deps'],
  ['src/dashboard/lists/Raw.tsx', 3, 'no-alert'],
  ['src/dashboard/lists/Raw.tsx', 4, '@eslint-community/eslint-comments/require-description'],
  ['src/dashboard/lists/Raw.tsx', 6, 'no-restricted-syntax'],
  ['src/dashboard/lists/Busy.tsx', 7, 'no-restricted-syntax'],
];

describe('the lint step', () => {
  it('reports every planted fault of the fixture tree, and nothing else', async () => {
    const eslint = new ESLint({
      cwd: frontend,
      overrideConfigFile: true,
      overrideConfig: frontendConfig({ root: './lint-fixture/src', files: ['lint-fixture/src/**/*.{ts,tsx}'] }),
    });
    const results = await eslint.lintFiles(['lint-fixture/src']);
    const found = results.flatMap((result) =>
      result.messages.map(
        (message) =>
          [relative(`${frontend}/lint-fixture`, result.filePath), message.line, message.ruleId ?? message.message] as [
            string,
            number,
            string,
          ],
      ),
    );
    const order = (list: [string, number, string][]) => list.map((entry) => entry.join(':')).sort();
    expect(order(found)).toEqual(order(PLANTED));
  }, 60_000);
});
