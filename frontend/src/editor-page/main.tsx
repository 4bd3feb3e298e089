// The editor page of the `main` window (its `editor` web view), drawn in
// the dark theme whatever the dashboard's.

import './editor.css';

import { NoticeHost } from '../shared/controls';
import { I18nProvider, mountPage } from '../shared/core';
import { EditorApp } from './App';

mountPage(
  <I18nProvider>
    <EditorApp />
    <NoticeHost />
  </I18nProvider>,
);
document.documentElement.dataset.skin = 'classic';
document.documentElement.dataset.theme = 'dark';
