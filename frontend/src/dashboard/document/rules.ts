// Small rules of the file and folder views: who may mark a file done, the
// sandboxed page of an HTML preview, relative links, types and quotes.

import type { Identity } from '../../shared/api';
import { isErrorCode } from '../../shared/ipc';
import { folderOf, resolveRelative } from '../../shared/links';

// Why a file's text could not be read, as the file view tells it: the file
// is gone, it is no text (not UTF-8, or a pipe or device), or reading it
// failed (with the reason).
export type Unreadable = { kind: 'gone' } | { kind: 'notText' } | { kind: 'failed'; error: unknown };

export function unreadableOf(error: unknown): Unreadable {
  if (isErrorCode(error, 'file_gone')) return { kind: 'gone' };
  if (isErrorCode(error, 'not_text') || isErrorCode(error, 'not_a_regular_file')) return { kind: 'notText' };
  return { kind: 'failed', error };
}

const norm = (text: string) => text.trim().replace(/^@/, '').toLowerCase();

// Whether the signed-in user is the file's author: the author text equals
// the identity's name (its e-mail address when the name is blank), its
// e-mail address or the address's part before the at sign.
export function isAuthor(author: string | null | undefined, identity: Identity | null): boolean {
  if (!author || !identity) return false;
  const who = norm(author);
  if (who === '') return false;
  const email = identity.email ?? '';
  const name = identity.name && identity.name.trim() !== '' ? identity.name : email;
  return [name, email, email.split('@')[0]].map(norm).some((candidate) => candidate !== '' && candidate === who);
}

// The statuses the selector offers: "done" only to the author while the file
// is in review.
export function offeredStatuses(statuses: readonly string[], current: string, author: boolean): string[] {
  return statuses.filter((status) => !(current === 'review' && status === 'done' && !author));
}

export const PREVIEW_POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline' data:; font-src data:; media-src data:;";

// The document of an HTML preview frame: the page behind a policy that lets
// only inline styles and data-URL images, fonts and media load.
export function previewDocument(html: string): string {
  return (
    `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">` +
    `<meta http-equiv="x-dns-prefetch-control" content="off">${html}`
  );
}

export const isHtmlName = (path: string) => /\.html?$/i.test(path);
export const isMarkdownName = (path: string) => /\.md$/i.test(path);

// The workspace path a relative link of a rendered file names, or null for
// links with a scheme, in-page anchors and empty targets.
export function relativeTarget(filePath: string, href: string): string | null {
  return resolveRelative(folderOf(filePath), href);
}

// A file's type for the folder filters: the text after its last dot, upper
// case; the whole name without a dot.
export function fileType(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : name).toUpperCase();
}

export function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

// Whether a chat failure is about signing in to the agent.
export const isLoginError = (text: string) => /auth|api key|keychain|not logged|zaloguj/i.test(text);

// The title of a file view and the body it shows under it. A body that opens
// with a level-one heading ("# Status") gives that heading as the title when
// the front matter has none or the same one, and is shown without it, so the
// title is not read twice; else the front matter's title, and the body whole.
export function viewTitle(frontTitle: string | undefined, body: string): { title: string | null; body: string } {
  const own = frontTitle?.trim() || null;
  const opening = /^(?:[ \t]*\r?\n)*[ \t]{0,3}#[ \t]+(.+?)(?:[ \t]+#+)?[ \t]*(?:\r?\n|$)/.exec(body);
  const heading = opening?.[1]?.trim() ?? '';
  if (!opening || heading === '') return { title: own, body };
  if (own !== null && own.toLowerCase() !== heading.toLowerCase()) return { title: own, body };
  return { title: own ?? heading, body: body.slice(opening[0].length) };
}
