// The program's file and message dialogs (the dialog operations of the
// shell, answered by the native side).

import { invokeShell, translate } from './core';
import { askConfirm, hasNoticeHost } from './notices';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

// Asks for a file or folder; resolves with the chosen path, the chosen paths
// (with `multiple`), or null when the dialog was cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeShell<string | string[] | null>('dialog', 'open', {
    options: Object.freeze({ ...options }),
  });
}

export type DialogKind = 'info' | 'warning' | 'error';

export interface ConfirmDialogOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

// Asks a yes-or-no question; resolves true for yes. A text in place of the
// options is the title. The question is asked in the page (shared/notices)
// where the page shows its notices, with its buttons in the page's language;
// else by the native side, whose buttons also say "OK" and "Cancel" in the
// page's language unless the options name them.
export async function confirmDialog(message: string, titleOrOptions?: string | ConfirmDialogOptions): Promise<boolean> {
  const options: ConfirmDialogOptions =
    typeof titleOrOptions === 'string' ? { title: titleOrOptions } : (titleOrOptions ?? {});
  if (hasNoticeHost()) {
    return askConfirm(message, {
      title: options.title,
      okLabel: options.okLabel,
      cancelLabel: options.cancelLabel,
      danger: options.kind === 'warning' || options.kind === 'error',
    });
  }
  const answer = await invokeShell<unknown>('dialog', 'confirm', {
    message,
    title: options.title ?? null,
    kind: options.kind ?? null,
    okButtonLabel: options.okLabel ?? translate('common.ok'),
    cancelButtonLabel: options.cancelLabel ?? translate('common.cancel'),
  });
  return answer === true;
}
