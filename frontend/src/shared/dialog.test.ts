import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge } from './testing/fakes';
import { confirmDialog, openDialog } from './dialog';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('dialogs', () => {
  it('asks the program for a folder and gives back its answer', async () => {
    const calls = installBridge(() => ({ ok: '/home/u/work' }));
    await expect(openDialog({ directory: true })).resolves.toBe('/home/u/work');
    expect(calls).toEqual([{ cmd: 'dialog|open', args: { options: { directory: true } } }]);
    expect(Object.isFrozen(calls[0].args.options)).toBe(true);
  });

  it('maps the confirmation options to the operation arguments', async () => {
    const calls = installBridge(() => ({ ok: true }));
    await expect(
      confirmDialog('Delete?', { title: 'File', kind: 'warning', okLabel: 'Yes', cancelLabel: 'No' }),
    ).resolves.toBe(true);
    expect(calls[0]).toEqual({
      cmd: 'dialog|confirm',
      args: { message: 'Delete?', title: 'File', kind: 'warning', okButtonLabel: 'Yes', cancelButtonLabel: 'No' },
    });
  });

  it('takes a text as the title, names the buttons in the page language, reads any answer but true as no', async () => {
    const calls = installBridge(() => ({ ok: 'yes' }));
    await expect(confirmDialog('Delete?', 'File')).resolves.toBe(false);
    expect(calls[0].args).toEqual({
      message: 'Delete?',
      title: 'File',
      kind: null,
      okButtonLabel: 'OK',
      cancelButtonLabel: 'Anuluj',
    });
  });
});
