// The view of one folder: its files grouped by subfolder, with search and
// status and type filters, and the ".." row to the parent folder.

import { ArrowUp, FolderOpen, Plus, SearchX } from 'lucide-react';
import { useMemo, useState } from 'react';

import { type FolderDetail, type FolderFile, folderDetail } from '../../shared/api';
import { Button, EmptyState, Icon, LoadFailed, Select, TextField, onActivateKey } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { useLoad } from '../../shared/loading';
import { fileStatusLabel } from '../../shared/labels';
import { naturalSort } from '../../shared/natural_order';
import { relativeTime } from '../../shared/texts';
import { FileBadge } from '../shell/FileBadge';
import { fileType } from './rules';

export interface FolderViewProps {
  root: string;
  path: string;
  refreshToken: number;
  onOpen: (path: string, kind: 'file' | 'folder') => void;
  onNew: () => void;
}

const norm = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '');

export interface FileGroup {
  group: string;
  files: FolderFile[];
}

// Groups by name, the files directly in the folder last; names in natural
// order ("notatka-2" before "notatka-10").
export function groupFiles(files: readonly FolderFile[]): FileGroup[] {
  const sorted = naturalSort(files, (file) => file.name);
  const names = naturalSort([...new Set(files.map((file) => file.group).filter((group) => group !== ''))], (g) => g);
  const groups = names.map((group) => ({ group, files: sorted.filter((file) => file.group === group) }));
  const loose = sorted.filter((file) => file.group === '');
  if (loose.length > 0) groups.push({ group: '', files: loose });
  return groups;
}

export function FolderView({ root, path, refreshToken, onOpen, onNew }: FolderViewProps) {
  const { t } = useI18n();
  const load = useLoad<FolderDetail>(() => folderDetail(path), path, refreshToken);
  const detail = load.value;
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState('');
  const [type, setType] = useState('');

  const files = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return (detail?.files ?? []).filter(
      (file) =>
        (needle === '' ||
          file.name.toLowerCase().includes(needle) ||
          (file.author ?? '').toLowerCase().includes(needle) ||
          file.tags.some((tag) => tag.toLowerCase().includes(needle))) &&
        (status === '' || file.status === status) &&
        (type === '' || fileType(file.name) === type),
    );
  }, [detail, search, status, type]);

  if (load.state === 'failed') {
    return (
      <div className="fo">
        <LoadFailed title={t('folder.loadFailed')} error={load.error} onRetry={load.retry} />
      </div>
    );
  }
  if (!detail) return <div className="muted">{t('common.loading')}</div>;
  const atRoot = norm(path) === norm(root);
  const rel = norm(path).startsWith(`${norm(root)}/`) ? norm(path).slice(norm(root).length + 1) : detail.name;
  const statuses = [...new Set(detail.files.map((file) => file.status).filter((s): s is string => !!s))].sort();
  const types = [...new Set(detail.files.map((file) => fileType(file.name)))].sort();
  const parent = norm(path).split('/').slice(0, -1).join('/');
  return (
    <div className="fo">
      <div className="fo-head">
        <div>
          <h1>{atRoot ? t('folder.folders') : detail.name}</h1>
          <div className="muted">
            <Button variant="link" onClick={() => onOpen(root, 'folder')}>
              {t('folder.workspace')}
            </Button>
            {' · '}/{atRoot ? '' : rel}
            {' · '}
            {t('folder.files', { count: detail.fileCount })}
          </div>
        </div>
        {atRoot ? (
          <Button variant="primary" icon={Plus} onClick={onNew}>
            {t('folder.new')}
          </Button>
        ) : null}
      </div>
      <div className="fo-filters">
        <TextField
          type="search"
          className="search"
          placeholder={t('folder.search')}
          aria-label={t('folder.search')}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <Select
          value={status}
          aria-label={t('folder.statusFilter')}
          onChange={(event) => setStatus(event.target.value)}
        >
          <option value="">{t('folder.statusAll')}</option>
          {statuses.map((s) => (
            <option key={s} value={s}>
              {fileStatusLabel(s)}
            </option>
          ))}
        </Select>
        <Select value={type} aria-label={t('folder.typeFilter')} onChange={(event) => setType(event.target.value)}>
          <option value="">{t('folder.typeAll')}</option>
          {types.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </Select>
      </div>
      <section className="card">
        {!atRoot ? (
          <div
            className="file-row up"
            role="button"
            tabIndex={0}
            aria-label={t('folder.parent')}
            onClick={() => onOpen(parent, 'folder')}
            onKeyDown={onActivateKey(() => onOpen(parent, 'folder'))}
          >
            <Icon icon={ArrowUp} size="sm" /> ..
          </div>
        ) : null}
        {files.length === 0 ? (
          <EmptyState
            icon={detail.files.length === 0 ? FolderOpen : SearchX}
            title={detail.files.length === 0 ? t('folder.empty') : t('folder.noMatch')}
          />
        ) : null}
        {groupFiles(files).map((group) => (
          <div key={group.group} className="fo-group">
            <div
              className={group.group ? 'group-head link' : 'group-head'}
              onClick={group.group ? () => onOpen(`${norm(path)}/${group.group}`, 'folder') : undefined}
            >
              {group.group ? group.group.toUpperCase() : t('folder.loose')}{' '}
              <span className="muted">{group.files.length}</span>
            </div>
            {group.files.map((file) => {
              const ext = file.name.includes('.') ? file.name.slice(file.name.lastIndexOf('.') + 1) : file.name;
              return (
                <div
                  key={file.path}
                  className="file-row"
                  role="button"
                  tabIndex={0}
                  onClick={() => onOpen(file.path, 'file')}
                  onKeyDown={onActivateKey(() => onOpen(file.path, 'file'))}
                >
                  <span className="tag">{(ext.toUpperCase() || 'MD').slice(0, 3)}</span>
                  <span className="file-name">{file.name}</span>
                  <span className="muted small">
                    {relativeTime(file.mtime)}
                    {file.author ? ` · ${t('folder.by', { author: file.author })}` : ''}
                    {file.tags.map((tag) => ` #${tag}`).join('')}
                  </span>
                  <FileBadge status={file.status} />
                </div>
              );
            })}
          </div>
        ))}
      </section>
    </div>
  );
}
