/// <reference types="vitest/config" />
// Build of the web front end: four pages into dist/, which the program
// embeds and serves from its own URI scheme.
//
// - Asset paths are relative (`base: './'`), so the pages work from any root.
// - Nothing is inlined into a page except the dashboard's pre-paint script;
//   the digests of inline scripts go to dist/csp-inline-digests.json
//   ({ "/dashboard.html": ["'sha256-…'"], ... }) for the program's
//   Content-Security-Policy. That file is build data, not a page asset.
// - The shared modules are chunks of their own (core, ipc, controls with
//   the icons, dialog, markdown), which the pages preload as they import them.
// - The Markdown rendering worker is a module of its own (an ES module,
//   as the page starts it), served beside the chunks.
// - The typefaces of the style sheets under /fonts/ are copied from their npm
//   packages; nothing is fetched from elsewhere.

import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

import { inlineScriptDigests } from './scripts/inline-scripts';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(here, 'dist');
const packages = resolve(here, 'node_modules');

// Files under dist/fonts/, by their name there and their source in
// node_modules.
const FONT_FILES: Record<string, string> = {
  'syne-latin.woff2': '@fontsource-variable/syne/files/syne-latin-wght-normal.woff2',
  'syne-latin-ext.woff2': '@fontsource-variable/syne/files/syne-latin-ext-wght-normal.woff2',
  'geist-latin.woff2': '@fontsource-variable/geist/files/geist-latin-wght-normal.woff2',
  'geist-latin-ext.woff2': '@fontsource-variable/geist/files/geist-latin-ext-wght-normal.woff2',
  ...Object.fromEntries(
    ['400', '500', '600'].flatMap((weight) =>
      ['latin', 'latin-ext'].map((subset) => [
        `plex-mono-${weight}-${subset}.woff2`,
        `@fontsource/ibm-plex-mono/files/ibm-plex-mono-${subset}-${weight}-normal.woff2`,
      ]),
    ),
  ),
  ...Object.fromEntries(
    ['100', '200', '300', '400', '500', '600', '700', '800', '900'].flatMap((weight) =>
      ['latin', 'latin-ext'].map((subset) => [
        `inter-${weight}-${subset}.woff2`,
        `@fontsource/inter/files/inter-${subset}-${weight}-normal.woff2`,
      ]),
    ),
  ),
};

// The style sheets name these files by their final address.
function isFontFile(id: string): boolean {
  return id.startsWith('/fonts/') && id.slice('/fonts/'.length) in FONT_FILES;
}

function fontFiles(): Plugin {
  return {
    name: 'mvl-font-files',
    apply: 'build',
    generateBundle() {
      for (const [name, source] of Object.entries(FONT_FILES)) {
        this.emitFile({
          type: 'asset',
          fileName: `fonts/${name}`,
          source: readFileSync(join(packages, source)),
        });
      }
    },
  };
}

function inlineScriptDigestFile(): Plugin {
  return {
    name: 'mvl-inline-script-digests',
    apply: 'build',
    closeBundle() {
      const digests: Record<string, string[]> = {};
      for (const name of readdirSync(outDir)
        .filter((file) => file.endsWith('.html'))
        .sort()) {
        digests[`/${name}`] = inlineScriptDigests(readFileSync(join(outDir, name), 'utf8'));
      }
      writeFileSync(join(outDir, 'csp-inline-digests.json'), `${JSON.stringify(digests, null, 2)}\n`);
    },
  };
}

// The chunk of a module that belongs to one of the shared modules.
function sharedChunk(id: string): string | undefined {
  const path = id.replace(/\\/g, '/');
  if (
    /\/node_modules\/(react|react-dom|scheduler|intl-messageformat|@formatjs\/[^/]+|tslib)\//.test(path) ||
    path.includes('/src/shared/core/') ||
    /\/i18n\/(en|pl)\.json$/.test(path)
  ) {
    return 'core';
  }
  if (path.includes('/src/shared/ipc/')) return 'ipc';
  if (path.includes('/src/shared/controls/') || path.includes('/node_modules/lucide-react/')) return 'controls';
  if (path.endsWith('/src/shared/dialog.ts')) return 'dialog';
  if (
    /\/node_modules\/(markdown-it|linkify-it|mdurl|uc\.micro|entities|punycode\.js)\//.test(path) ||
    /\/src\/shared\/(markdown|markdown_steps|remote_renderer)\.ts$/.test(path)
  ) {
    return 'markdown';
  }
  return undefined;
}

export default defineConfig({
  root: here,
  base: './',
  publicDir: resolve(here, 'public'),
  plugins: [fontFiles(), inlineScriptDigestFile()],
  esbuild: { jsx: 'automatic' },
  worker: { format: 'es' },
  server: { port: 1420, strictPort: true, fs: { allow: [resolve(here, '..')] } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The editor page carries its block editor (ProseMirror and its UI kit)
    // in one chunk of about 1.4 MB; the pages are read from memory.
    chunkSizeWarningLimit: 1600,
    rollupOptions: {
      input: {
        dashboard: resolve(here, 'dashboard.html'),
        editor: resolve(here, 'editor.html'),
        main: resolve(here, 'index.html'),
        sidebar: resolve(here, 'sidebar.html'),
      },
      external: isFontFile,
      output: { manualChunks: sharedChunk },
      // The icon package and the block editor's UI kit mark their modules
      // "use client" for servers that render React; a bundle for the
      // browser has nothing to do with it.
      onwarn(warning, warn) {
        if (
          warning.code === 'MODULE_LEVEL_DIRECTIVE' &&
          /\/node_modules\/(lucide-react|@mantine\/[^/]+|@tiptap\/react)\//.test(warning.id ?? '')
        )
          return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
    environment: 'node',
  },
});
