// The dashboard page of the `main` window.

import './dashboard.css';

import { I18nProvider, currentLocale, mountPage } from '../shared/core';
import { invokeCommand } from '../shared/ipc';
import { DashboardApp } from './App';

// The back end's own texts (tray, window titles) follow the page's language.
invokeCommand('set_ui_locale', { locale: currentLocale }).catch(() => {});

mountPage(
  <I18nProvider>
    <DashboardApp />
  </I18nProvider>,
);
