// The dialog that adds a task to the board, optionally linked to a file.

import { useState } from 'react';

import { addTask } from '../../shared/api';
import { useI18n } from '../../shared/core';
import { Button, Checkbox, Dialog, Select, TextField } from '../../shared/controls';
import { shownError } from '../../shared/ipc';
import { reportError } from '../../shared/notices';

export function AddTaskDialog({
  folder,
  columns,
  link,
  onClose,
  onAdded,
}: {
  folder: string;
  columns: string[];
  link: string | null;
  onClose: () => void;
  onAdded: () => void;
}) {
  const { t } = useI18n();
  const choices = columns.length > 0 ? columns : ['To do'];
  const [text, setText] = useState('');
  const [column, setColumn] = useState(choices[0]);
  const [stub, setStub] = useState(false);
  const submit = async () => {
    if (text.trim() === '') return;
    try {
      await addTask(folder, column, text.trim(), link, link === null && stub);
      onAdded();
    } catch (error) {
      reportError(t('projectView.addTaskFailed', { message: shownError(error) }));
    }
  };
  return (
    <Dialog
      className="add-task"
      title={link ? t('projectModals.taskAttachTitle') : t('projectModals.taskTitle')}
      onClose={onClose}
      actions={
        <>
          <Button onClick={onClose}>{t('nav.cancel')}</Button>
          <Button variant="primary" disabled={text.trim() === ''} onClick={submit}>
            {t('projectModals.add')}
          </Button>
        </>
      }
    >
      <TextField
        label={t('projectModals.taskText')}
        value={text}
        placeholder={t('projectModals.taskPlaceholder')}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') void submit();
        }}
      />
      <Select label={t('projectModals.column')} value={column} onChange={(event) => setColumn(event.target.value)}>
        {choices.map((title) => (
          <option key={title} value={title}>
            {title}
          </option>
        ))}
      </Select>
      {link ? (
        <div className="muted">{t('projectModals.attached', { file: link })}</div>
      ) : (
        <Checkbox checked={stub} onChange={setStub} label={t('projectModals.stub')} />
      )}
    </Dialog>
  );
}
