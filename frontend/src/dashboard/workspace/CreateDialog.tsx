// The dialog that creates a project or a plain folder in the workspace.

import { useEffect, useRef, useState } from 'react';

import { Button, Dialog, SegmentedSwitch, TextField } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { shownError } from '../../shared/ipc';
import { reportError } from '../../shared/notices';

type Kind = 'project' | 'folder';

export function CreateDialog({
  onClose,
  onCreate,
}: {
  onClose: () => void;
  onCreate: (kind: Kind, name: string) => Promise<void>;
}) {
  const { t } = useI18n();
  const [kind, setKind] = useState<Kind>('project');
  const [name, setName] = useState('');
  const [running, setRunning] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), [kind]);
  const ready = name.trim() !== '' && !running;
  const submit = async () => {
    if (!ready) return;
    setRunning(true);
    try {
      await onCreate(kind, name.trim());
    } catch (failure) {
      setRunning(false);
      reportError(t('create.failed', { message: shownError(failure) }));
    }
  };
  const project = kind === 'project';
  return (
    <Dialog
      className="create-dialog"
      title={t(project ? 'create.titleProject' : 'create.titleFolder')}
      onClose={onClose}
      initialFocus={input}
      actions={
        <>
          <Button onClick={onClose}>{t('nav.cancel')}</Button>
          <Button variant="primary" disabled={!ready} onClick={() => void submit()}>
            {running ? t('create.creating') : t('create.create')}
          </Button>
        </>
      }
    >
      <SegmentedSwitch
        label={t('create.kind')}
        value={kind}
        onChange={setKind}
        options={[
          { value: 'project', label: t('create.project') },
          { value: 'folder', label: t('create.folder') },
        ]}
      />
      <TextField
        ref={input}
        label={t('create.name')}
        value={name}
        onChange={(event) => setName(event.target.value)}
        placeholder={t(project ? 'create.placeholderProject' : 'create.placeholderFolder')}
        hint={t(project ? 'create.hintProject' : 'create.hintFolder')}
        onKeyDown={(event) => {
          if (event.key === 'Enter') void submit();
        }}
      />
    </Dialog>
  );
}
