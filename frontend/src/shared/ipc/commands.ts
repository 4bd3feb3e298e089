// The command client: how every page calls the back end.
//
// A call is a command name in snake_case and one JSON object of camelCase
// arguments. It resolves with the command's JSON result; a failure rejects
// with `translateError` of the program's error value, so a known error code
// reaches the views as the UI text of its "errors." entry.
//
// Error texts of the back end are either a bare code ("not_signed_in") or a
// code, ": " and a detail ("tool_not_found: pandoc"); a code is a lowercase
// letter followed by lowercase letters, digits and underscores. Anything
// else (free texts, many in Polish) is shown as it is, but for the few fixed
// texts of FIXED_TEXTS, which read as the code they stand for.

import { type CommandArgs, invokeRaw, translate } from '../core';

const ERROR_CODE = /^([a-z][a-z0-9_]*)(?:: ([\s\S]*))?$/;

// Fixed texts of the back end that other programs rely on, each with the
// code whose UI text replaces it and the detail it carries.
const FIXED_TEXTS: readonly [RegExp, string][] = [[/^Nie znaleziono kolumny '([\s\S]*)'$/, 'column_not_found']];

// The UI text of an error code, or the error unchanged: values that are not
// texts, texts that are not codes and codes without a catalogue entry.
export function translateError(error: unknown): unknown {
  if (typeof error !== 'string') return error;
  for (const [pattern, code] of FIXED_TEXTS) {
    const fixed = pattern.exec(error);
    if (fixed) return translateError(`${code}: ${fixed[1]}`);
  }
  const match = ERROR_CODE.exec(error);
  if (!match) return error;
  const key = `errors.${match[1]}`;
  if (!translate.has(key)) return error;
  return translate(key, { detail: match[2] ?? '' });
}

// The text of an error as the views show it: its message, or the value as
// text.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'message' in error) {
    return String((error as { message: unknown }).message);
  }
  return String(error);
}

// The portal's own failures as the program hands them on: "API error: "
// with the HTTP status line, and bare names of an answer's status.
const PORTAL_STATUS = /^API error: (\d{3})\b/;
const PORTAL_CODES: Record<string, string> = {
  Unauthorized: 'errors.portal.unauthorized',
  Forbidden: 'errors.portal.forbidden',
  NotFound: 'errors.portal.notFound',
  Conflict: 'errors.portal.conflict',
  RateLimited: 'errors.portal.rateLimited',
  offline: 'errors.portal.offline',
};

// The text of an error as a view shows it to the user: `errorText`, with
// the portal's raw failures ("API error: 404 Not Found", "NotFound") put in
// the UI language. Views that tell errors apart read `errorText` instead.
export function shownError(error: unknown): string {
  const text = errorText(translateError(errorText(error)));
  const code = PORTAL_CODES[text];
  if (code) return translate(code);
  const status = PORTAL_STATUS.exec(text);
  if (status) {
    const number = Number(status[1]);
    if (number === 404) return translate('errors.portal.notFound');
    if (number === 401) return translate('errors.portal.unauthorized');
    if (number === 403) return translate('errors.portal.forbidden');
    return translate(number >= 500 ? 'errors.portal.serverError' : 'errors.portal.status', { status: number });
  }
  return text;
}

// Whether an error is the given code: the raw code, the code with a detail,
// or the code's translated text.
export function isErrorCode(error: unknown, code: string): boolean {
  const text = errorText(error);
  return text === code || text.startsWith(`${code}: `) || text === translateError(code);
}

// Calls a back-end command; rejects with the translated error.
export async function invokeCommand<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  try {
    return await invokeRaw<T>(name, args);
  } catch (error) {
    throw translateError(error);
  }
}
