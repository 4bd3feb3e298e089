// The dashboard page of the `main` window.

import './dashboard.css';

import { I18nProvider, currentLocale, mountPage } from '../shared/core';
import { setUiLocale } from '../shared/api';
import { DashboardApp } from './App';

// The back end's own texts (tray, window titles) follow the page's language.
setUiLocale(currentLocale).catch(() => {});

mountPage(
  <I18nProvider>
    <DashboardApp />
  </I18nProvider>,
);
