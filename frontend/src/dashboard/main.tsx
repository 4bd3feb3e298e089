// The dashboard page of the `main` window.

import './dashboard.css';

import { I18nProvider, currentLocale, mountPage } from '../shared/core';
import { setUiLocale } from '../shared/api';
import { DashboardApp } from './App';
import { CrashBoundary } from './shell/CrashBoundary';

// The back end's own texts (tray, window titles) follow the page's language.
setUiLocale(currentLocale).catch(() => {});

mountPage(
  <CrashBoundary>
    <I18nProvider>
      <DashboardApp />
    </I18nProvider>
  </CrashBoundary>,
);
