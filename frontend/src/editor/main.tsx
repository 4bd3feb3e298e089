// The editor page of the `main` window (its `editor` web view).

import './editor.css';

import { I18nProvider, mountPage } from '../shared/core';
import { EditorApp } from './App';

mountPage(
  <I18nProvider>
    <EditorApp />
  </I18nProvider>,
);
