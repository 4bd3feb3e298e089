// The page of the `settings` window.

import './main.css';

import { NoticeHost } from '../shared/controls';
import { I18nProvider, mountPage } from '../shared/core';
import { SettingsApp } from './App';

mountPage(
  <I18nProvider>
    <SettingsApp />
    <NoticeHost />
  </I18nProvider>,
);
