// What a click on a link of rendered Markdown (the file view, the agent
// chat) does. A link never moves the page itself: a relative link names a
// file beside the document and opens it in the program's file view; web,
// mail and phone addresses go to the system's handler; an in-page anchor
// scrolls; anything else (about:, our own scheme, javascript:, file:,
// data:, unknown schemes, host-relative "//x") does nothing.

export type LinkAction =
  | { kind: 'file'; path: string }
  | { kind: 'external'; url: string }
  | { kind: 'anchor'; id: string }
  | { kind: 'none' };

// The window event that asks the dashboard to show a file in its file view
// (detail: {path}); the agent chat sends it, the shell and the Workspace tab
// take it.
export const OPEN_FILE_EVENT = 'mvl-open-file';

export function requestOpenFile(path: string): void {
  window.dispatchEvent(new CustomEvent(OPEN_FILE_EVENT, { detail: { path } }));
}

// The path of the file event, or null.
export function openFileRequest(event: Event): string | null {
  const path = (event as CustomEvent<{ path?: unknown }>).detail?.path;
  return typeof path === 'string' && path !== '' ? path : null;
}

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/i;

// The path a relative link names from the folder `folder` (absolute, "/"
// separated): query and fragment dropped, escapes decoded, "." and ".."
// applied; a link that starts with "/" is a path of its own. Null for links
// with a scheme, in-page anchors, host-relative and empty targets.
export function resolveRelative(folder: string, href: string): string | null {
  if (href === '' || href.startsWith('#') || SCHEME.test(href) || href.startsWith('//')) return null;
  let target = href.split('#')[0].split('?')[0];
  try {
    target = decodeURIComponent(target);
  } catch {
    // A malformed escape is taken as written.
  }
  if (target === '') return null;
  const parts = target.startsWith('/') ? [] : folder.split('/');
  for (const part of target.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.filter((part) => part !== '').join('/')}`;
}

// What a click on a link to `href` does in a text whose relative links
// start at `folder` (none: relative links do nothing).
export function linkAction(href: string, folder: string | null): LinkAction {
  const text = href.trim();
  if (text.startsWith('#')) return text.length > 1 ? { kind: 'anchor', id: text.slice(1) } : { kind: 'none' };
  if (EXTERNAL.test(text)) return { kind: 'external', url: text };
  if (folder === null) return { kind: 'none' };
  const path = resolveRelative(folder, text);
  return path === null ? { kind: 'none' } : { kind: 'file', path };
}

export interface LinkHandlers {
  openFile: (path: string) => void;
  openExternal: (url: string) => void;
  // A wiki link ("[[target]]", rendered with `data-wiki`); without it such
  // a link does nothing.
  openWiki?: (target: string) => void;
}

// Takes a click inside rendered Markdown: a click on a link does what
// `linkAction` says instead of the browser's default.
export function followLink(
  event: { target: EventTarget | null; preventDefault: () => void },
  folder: string | null,
  handlers: LinkHandlers,
): void {
  const target = event.target as Element | null;
  const anchor = target && typeof target.closest === 'function' ? target.closest('a') : null;
  if (!anchor) return;
  event.preventDefault();
  const wiki = anchor.getAttribute('data-wiki');
  if (wiki !== null) {
    handlers.openWiki?.(wiki);
    return;
  }
  const action = linkAction(anchor.getAttribute('href') ?? '', folder);
  if (action.kind === 'file') handlers.openFile(action.path);
  else if (action.kind === 'external') handlers.openExternal(action.url);
  else if (action.kind === 'anchor') document.getElementById(action.id)?.scrollIntoView();
}

// The folder of an absolute file path ("/w/P/a.md" -> "/w/P").
export const folderOf = (path: string) => path.split('/').slice(0, -1).join('/');
