// The dashboard page of the `main` window.

import './dashboard.css';

import { NoticeHost } from '../shared/controls';
import { I18nProvider, mountPage } from '../shared/core';
import { DashboardApp } from './App';
import { CrashBoundary } from './shell/CrashBoundary';
import { startFirstView } from './shell/first_view';

// The first view's data, before React's first render.
startFirstView();

mountPage(
  <CrashBoundary>
    <I18nProvider>
      <DashboardApp />
      <NoticeHost />
    </I18nProvider>
  </CrashBoundary>,
);
