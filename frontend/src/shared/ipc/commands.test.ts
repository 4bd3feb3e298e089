import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type Catalogue, catalogueOf } from '../core/i18n';

import { freshPage, installBridge } from '../testing/fakes';

type Ipc = typeof import('./index');

let ipc: Ipc;

beforeEach(async () => {
  freshPage('en');
  ipc = await import('./index');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('shownError', () => {
  it.each([
    ['API error: 500 Internal Server Error', 'The portal failed to answer (error 500). Try again later.'],
    ['API error: 404 Not Found', 'The portal does not know this item: it may have been removed.'],
    ['API error: 409', 'The portal refused the request (error 409).'],
    ['NotFound', 'The portal does not know this item: it may have been removed.'],
    ['outside_workspace', 'This path is outside the workspace.'],
    // A coded portal answer is a view's to tell apart, and stays.
    ['NotFound:project_not_found', 'NotFound:project_not_found'],
    ['Something else broke', 'Something else broke'],
  ])('shows %s in the UI language', (error, shown) => {
    expect(ipc.shownError(error)).toBe(shown);
    expect(ipc.shownError(new Error(error))).toBe(shown);
  });

  it('has no English left on a Polish page', async () => {
    freshPage('pl');
    const polish: Ipc = await import('./index');
    expect(polish.shownError('API error: 500 Internal Server Error')).toBe(
      'Portal nie zdołał odpowiedzieć (błąd 500). Spróbuj później.',
    );
  });
});

describe('translateError', () => {
  it.each([
    ['a bare code with an entry', 'outside_workspace', 'This path is outside the workspace.'],
    ['a code with a detail', 'folder_exists: Alpha', 'The folder “Alpha” already exists in the workspace.'],
    ['a bare code whose message has {detail}', 'folder_exists', 'The folder “” already exists in the workspace.'],
    ['a detail over several lines', 'folder_exists: a\nb', 'The folder “a\nb” already exists in the workspace.'],
    ['a code without an entry', 'no_such_code: x', 'no_such_code: x'],
    ['a text with a capital', 'Outside_workspace', 'Outside_workspace'],
    ['a Polish message', 'Nie można zapisać pliku', 'Nie można zapisać pliku'],
    ['the fixed text of a missing column', "Nie znaleziono kolumny 'To do'", 'The board has no column “To do”.'],
    ['a blank before the colon', 'outside workspace: x', 'outside workspace: x'],
    ['a leading digit', '1outside_workspace', '1outside_workspace'],
    ['a colon without the blank', 'outside_workspace:x', 'outside_workspace:x'],
    ['an empty text', '', ''],
  ])('%s', (_name, error, expected) => {
    expect(ipc.translateError(error)).toBe(expected);
  });

  it('passes values that are not texts through untouched', () => {
    const error = { code: 'outside_workspace' };
    expect(ipc.translateError(error)).toBe(error);
    expect(ipc.translateError(null)).toBe(null);
  });

  it('uses the page locale: Polish unless "en" is stored', async () => {
    freshPage('EN');
    const polish: Ipc = await import('./index');
    expect(polish.translateError('outside_workspace')).toBe('Ta ścieżka leży poza folderem przestrzeni roboczej.');
  });
});

describe('isErrorCode', () => {
  it('matches the raw code, the code with a detail and the translated text', () => {
    expect(ipc.isErrorCode('outside_workspace', 'outside_workspace')).toBe(true);
    expect(ipc.isErrorCode('outside_workspace: /tmp/x', 'outside_workspace')).toBe(true);
    expect(ipc.isErrorCode('This path is outside the workspace.', 'outside_workspace')).toBe(true);
    expect(ipc.isErrorCode(new Error('rate_limited'), 'rate_limited')).toBe(true);
    expect(ipc.isErrorCode({ message: 'rate_limited: 60' }, 'rate_limited')).toBe(true);
  });

  it('does not match a longer code or another code', () => {
    expect(ipc.isErrorCode('outside_workspace_x', 'outside_workspace')).toBe(false);
    expect(ipc.isErrorCode('kwel_off', 'kwel_disabled')).toBe(false);
  });
});

describe('invokeCommand', () => {
  it('sends the name and the arguments and resolves with the ok value', async () => {
    const calls = installBridge(() => ({ ok: { entries: 2 } }));
    await expect(ipc.invokeCommand('list_dir', { path: '/w' })).resolves.toEqual({ entries: 2 });
    expect(calls).toEqual([{ cmd: 'list_dir', args: { path: '/w' } }]);
  });

  it('resolves with null for a command without a result, and sends {} without arguments', async () => {
    const calls = installBridge(() => ({ ok: null }));
    await expect(ipc.invokeCommand('disconnect')).resolves.toBeNull();
    expect(calls[0].args).toEqual({});
  });

  it('rejects with the translated error text', async () => {
    installBridge(() => ({ err: 'folder_exists: Alpha' }));
    await expect(ipc.invokeCommand('create_folder', { name: 'Alpha' })).rejects.toBe(
      'The folder “Alpha” already exists in the workspace.',
    );
  });

  it('rejects with free texts and non-text errors as they are', async () => {
    installBridge(() => ({ err: 'Command nope not found' }));
    await expect(ipc.invokeCommand('nope')).rejects.toBe('Command nope not found');
    const error = { kind: 'io' };
    installBridge(() => ({ err: error }));
    await expect(ipc.invokeCommand('x')).rejects.toBe(error);
  });

  it('reads an envelope sent as JSON text', async () => {
    installBridge(() => JSON.stringify({ ok: [1, 2] }));
    await expect(ipc.invokeCommand('x')).resolves.toEqual([1, 2]);
    installBridge(() => '{"err":"outside_workspace"}');
    await expect(ipc.invokeCommand('x')).rejects.toBe('This path is outside the workspace.');
  });

  it('turns a refused call into its message and a malformed reply into a failure', async () => {
    installBridge(() => Promise.reject(new Error('origin not allowed')));
    await expect(ipc.invokeCommand('x')).rejects.toBe('origin not allowed');
    const core = await import('../core');
    for (const reply of [undefined, 42, { result: 1 }, 'not json']) {
      installBridge(() => reply);
      await expect(ipc.invokeCommand('x')).rejects.toBe(core.BAD_REPLY);
    }
  });

  it('sends large arguments in parts, each after the answer to the one before', async () => {
    const core = await import('../core');
    const content = `{\n  "messages": [\n    "${'żółw 🐢 "w" '.repeat(60_000)}"\n  ]\n}`;
    let answered = 0;
    const calls = installBridge((call) => {
      answered += 1;
      return (call as unknown as { part: { last: boolean } }).part.last ? { ok: 'written' } : { ok: null };
    }) as unknown as { cmd: string; part: { call: string; index: number; last: boolean }; text: string }[];
    await expect(ipc.invokeCommand('editor_chat_write', { path: 'a.md', content })).resolves.toBe('written');
    expect(calls.length).toBeGreaterThan(2);
    expect(answered).toBe(calls.length);
    calls.forEach((call, i) => {
      expect(call.cmd).toBe('editor_chat_write');
      expect(call.part).toEqual({ call: calls[0].part.call, index: i, last: i === calls.length - 1 });
      expect(call.text.length).toBeLessThan(core.PART_TEXT + 200_000);
    });
    expect(calls.map((call) => call.text).join('')).toBe(JSON.stringify({ path: 'a.md', content }));
    // The next call has an id of its own; small arguments go whole.
    const more = installBridge((call) =>
      (call as unknown as { part: { last: boolean } }).part.last ? { ok: 1 } : { ok: null },
    );
    await ipc.invokeCommand('editor_chat_write', { path: 'a.md', content });
    expect((more[0] as unknown as { part: { call: string } }).part.call).not.toBe(calls[0].part.call);
    const small = installBridge(() => ({ ok: null }));
    await ipc.invokeCommand('editor_chat_write', { path: 'a.md', content: 'x' });
    expect(small).toEqual([{ cmd: 'editor_chat_write', args: { path: 'a.md', content: 'x' } }]);
  });

  it('fails a call in parts with the error of a refused part and sends no more', async () => {
    const calls = installBridge((call) =>
      (call as unknown as { part: { index: number } }).part.index === 1
        ? { err: 'broken call in parts: part 1 of `editor_chat_write` came without the first' }
        : { ok: null },
    );
    await expect(ipc.invokeCommand('editor_chat_write', { path: 'a.md', content: 'w'.repeat(2_000_000) })).rejects.toBe(
      'broken call in parts: part 1 of `editor_chat_write` came without the first',
    );
    expect(calls).toHaveLength(2);
  });

  it('fails every call in a page without the bridge', async () => {
    const core = await import('../core');
    vi.stubGlobal('webkit', undefined);
    await expect(ipc.invokeCommand('get_config')).rejects.toBe(core.NO_BRIDGE);
  });
});

// Every bare code the back end fails with reaches the user as a sentence in
// the page's language, but for the few a view tells apart by itself (the
// portal's and the judgement service's reasons among them).
describe('the back end’s error codes', () => {
  const TOLD_APART = new Set([
    'file_not_found',
    'hash_mismatch',
    'invalid_input',
    'unknown',
    'file_changed',
    'file_changed_on_disk',
    'task_exists_at',
    'offline',
    'rate_limited',
    'no_portal',
    'kwel_off',
    'kwel_disabled',
    'kwel_unavailable',
    'notice_pending',
  ]);
  const backEnd = new URL('../../../../src', import.meta.url).pathname;
  // A literal that is an error text: a code, alone or before ": ".
  // Where an error text is made: the first argument of each of these.
  const ERROR_SITE = /\b(?:Error\s*[{(]|make_error\(|reworded\(|lock_file\([^,]*,[^,]*,)/g;

  function sources(folder: string, out: string[] = []): string[] {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) sources(path, out);
      else if (/\.(cpp|h)$/.test(name)) out.push(readFileSync(path, 'utf8').replace(/\/\/[^\n]*/g, ''));
    }
    return out;
  }

  // The text up to the first comma or closing bracket at the top level.
  function firstArgument(text: string): string {
    let depth = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '"') {
        const end = text.indexOf('"', i + 1);
        if (end < 0) break;
        i = end;
      } else if ('({['.includes(c)) depth++;
      else if (')}]'.includes(c)) {
        if (depth === 0) return text.slice(0, i);
        depth--;
      } else if (c === ',' && depth === 0) return text.slice(0, i);
    }
    return text;
  }

  function literalCodes(text: string): string[] {
    // A literal that starts a piece of the text (not an argument of a call
    // inside it): after an opening bracket, an operator or a branch.
    return [...text.matchAll(/(?:^|[({?:+]|std::string\(|format\()\s*"([a-z][a-z0-9_]*)(?::[^"]*)?"/g)].map(
      (m) => m[1],
    );
  }

  function codes(): Set<string> {
    const all = sources(backEnd).join('\n');
    // Named codes: kName = "code", kName{"code"}.
    const constants = new Map<string, string[]>();
    for (const m of all.matchAll(/\b(k[A-Z]\w*)\s*(?:=|\{)\s*"([a-z][a-z0-9_]*)(?::[^"]*)?"/g))
      constants.set(m[1], [...(constants.get(m[1]) ?? []), m[2]]);
    // Helpers that make an error text: what their returns begin with.
    const helpers = new Map<string, string[]>();
    for (const m of all.matchAll(
      /\n(?:inline\s+)?(?:std::string|Error|Status)\s+(\w*(?:error|refus)\w*)\([^;{]*\)\s*\{/g,
    )) {
      let depth = 1;
      let i = (m.index ?? 0) + m[0].length;
      const start = i;
      while (depth > 0 && i < all.length) {
        if (all[i] === '{') depth++;
        else if (all[i] === '}') depth--;
        i++;
      }
      const found = [...all.slice(start, i).matchAll(/return\s+([^;]*);/g)].flatMap((r) => literalCodes(r[1]));
      if (found.length) helpers.set(m[1], [...(helpers.get(m[1]) ?? []), ...found]);
    }
    const found = new Set<string>();
    for (const site of all.matchAll(ERROR_SITE)) {
      const argument = firstArgument(
        all.slice((site.index ?? 0) + site[0].length, (site.index ?? 0) + site[0].length + 600),
      );
      literalCodes(argument).forEach((code) => found.add(code));
      for (const [, name] of argument.matchAll(/\b(\w+)\b/g)) {
        (constants.get(name) ?? []).forEach((code) => found.add(code));
        (helpers.get(name) ?? []).forEach((code) => found.add(code));
      }
    }
    return found;
  }

  it('each have a text in both catalogues, however the back end writes them', () => {
    const all = [...codes()].filter((code) => !TOLD_APART.has(code));
    // Written as a literal, a named constant, through a helper, a format and a branch.
    for (const code of [
      'sign_in_to_comment',
      'sync_running',
      'config_lock_timeout',
      'text_too_large',
      'no_observations',
    ])
      expect(all).toContain(code);
    for (const locale of ['en', 'pl'] as const) {
      const texts = catalogueOf(locale).errors as Catalogue;
      expect(all.filter((code) => typeof texts[code] !== 'string')).toEqual([]);
    }
  });
});
