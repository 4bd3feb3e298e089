// The lint step of the front end (`npm run lint`, run by `make test`): the
// TypeScript rules, the rules of hooks, and the folder order of the sources,
// from the bottom:
//
//   shared/              every page's modules: bridge, commands, events, typed
//                        wrappers, texts, controls
//   dashboard/shell/     the dashboard's tabs, view routing, events hook,
//                        leave guard, page-wide stores and the pieces several
//                        features show
//   dashboard/<feature>/ one folder per feature, side by side
//   dashboard/workspace/ the Workspace tab that composes the features
//   dashboard/App.tsx    the page
//
// A folder imports only from the folders below it and from itself; a
// feature imports another feature only along an edge of FEATURE_USES. The
// other pages (editor-page, settings-window, sidebar) stand on shared/ alone. No import
// circle anywhere.
//
// Exported as a function of the source root as well, so the lint test can
// run the same rules on its fixture tree.

import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import comments from '@eslint-community/eslint-plugin-eslint-comments';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The dashboard's features, side by side above the shell.
export const FEATURES = [
  'agent',
  'document',
  'document-editor',
  'inbox',
  'knowledge',
  'lists',
  'portal',
  'project',
  'review',
  'settings-view',
  'today',
];

// The few features another feature builds on: the team portal's decision and
// report views appear inside the Today view, the Inbox and the project page;
// the settings view shows the background-analysis card of Today and the
// knowledge sources card of the knowledge tab.
export const FEATURE_USES = {
  inbox: ['portal'],
  project: ['portal'],
  'settings-view': ['knowledge', 'portal', 'today'],
  today: ['portal'],
};

// The pages other than the dashboard, each standing on shared/ alone.
export const OTHER_PAGES = ['editor-page', 'settings-window', 'sidebar'];

export function folderZones(root) {
  const at = (path) => `${root}/${path}`;
  const zones = [
    {
      target: at('shared'),
      from: root,
      except: ['./shared'],
      message: 'shared/ is the bottom floor: it imports nothing of the pages.',
    },
    {
      target: at('dashboard/shell'),
      from: at('dashboard'),
      except: ['./shell'],
      message: 'The shell stands on shared/ alone; move the piece down or pass it in.',
    },
    {
      target: at('dashboard/workspace'),
      from: [at('dashboard/App.tsx'), at('dashboard/main.tsx')],
      message: 'The Workspace tab is composed below the page.',
    },
    ...FEATURES.map((feature) => ({
      target: at(`dashboard/${feature}`),
      from: at('dashboard'),
      except: [`./${feature}`, './shell', ...(FEATURE_USES[feature] ?? []).map((used) => `./${used}`)],
      message: `A feature imports shared/, the shell and itself${FEATURE_USES[feature] ? ` (and ${FEATURE_USES[feature].join(', ')})` : ''}; move a piece two features share down to the shell or shared/.`,
    })),
    ...['dashboard', ...OTHER_PAGES].map((page) => ({
      target: at(page),
      from: root,
      except: [`./${page}`, './shared'],
      message: 'A page imports only shared/ and itself.',
    })),
  ];
  return zones;
}

export function frontendConfig({ root, files = ['**/*.{ts,tsx}'] }) {
  return defineConfig(
    {
      files,
      extends: [js.configs.recommended, ...tseslint.configs.recommended],
      languageOptions: { ecmaVersion: 2023, sourceType: 'module' },
      plugins: { 'react-hooks': reactHooks, 'import-x': importX, '@eslint-community/eslint-comments': comments },
      settings: {
        'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
        'import-x/extensions': ['.ts', '.tsx', '.js'],
      },
      rules: {
        'react-hooks/rules-of-hooks': 'error',
        'react-hooks/exhaustive-deps': 'error',
        'import-x/no-cycle': ['error', { ignoreExternal: true, includeTypes: true }],
        'import-x/no-restricted-paths': ['error', { zones: folderZones(root) }],
        'import-x/no-self-import': 'error',
        'import-x/no-duplicates': 'error',
        '@typescript-eslint/no-unused-vars': [
          'error',
          { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
        ],
        // A page tells of a failure in the page itself, never through the
        // browser's own alert, confirm or prompt boxes.
        'no-alert': 'error',
        // Every switched-off rule says why, after "--".
        '@eslint-community/eslint-comments/require-description': ['error', { ignore: [] }],
        'no-restricted-syntax': ['error', RAW_BUTTON, BUSY_BY_HAND],
      },
    },
    {
      // shared/ holds the one action runner that sets a busy state by hand.
      files: [`${root.replace(/^\.\//, '')}/shared/**/*.{ts,tsx}`],
      rules: { 'no-restricted-syntax': ['error', RAW_BUTTON] },
    },
    {
      // The shared controls are where the one raw button lives.
      files: [`${root.replace(/^\.\//, '')}/shared/controls/**/*.{ts,tsx}`],
      rules: { 'no-restricted-syntax': 'off' },
    },
  );
}

// A <button> outside the shared controls: the program's buttons are Button
// (variant "link" for text links, "plain" for controls a feature draws whole).
const RAW_BUTTON = {
  selector: "JSXOpeningElement[name.name='button']",
  message: 'Use Button from shared/controls (variant "link" or "plain" where it is not drawn as a button).',
};

// A busy state set by hand: an action's busy flag and its failure text come
// from useRowAction (shared/useRowAction.ts), which also ignores a second
// run while one is running and shows every failure, where hand-written
// try/finally blocks forgot one or the other.
const BUSY_BY_HAND = {
  selector: "CallExpression[callee.name='setBusy'][arguments.0.value=true]",
  message:
    'Run the action through useRowAction from shared/useRowAction (busy, error and one run at a time) instead of setBusy(true).',
};

export default defineConfig(
  { ignores: ['dist/**', 'node_modules/**', 'lint-fixture/**'] },
  frontendConfig({ root: './src', files: ['src/**/*.{ts,tsx}', 'scripts/**/*.ts', 'bench/**/*.ts', 'vite.config.ts'] }),
);
