// The sidebar page: a narrow column with one button that shows the
// dashboard web view of the main window.

import './sidebar.css';

import { useState } from 'react';

import { switchView } from '../shared/api';
import { I18nProvider, mountPage, useI18n } from '../shared/core';

type SidebarView = 'home' | 'files';

function Sidebar() {
  const { t } = useI18n();
  const [view, setView] = useState<SidebarView>('home');

  const goHome = async () => {
    try {
      await switchView('home');
    } catch {
      return;
    }
    setView('home');
  };

  return (
    <nav className="sidebar">
      <button
        type="button"
        className={view === 'home' ? 'sidebar-btn on' : 'sidebar-btn'}
        title={t('sidebar.home')}
        aria-label={t('sidebar.home')}
        onClick={goHome}
      >
        <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
          <path d="M3 11.5 12 4l9 7.5V20a1 1 0 0 1-1 1h-5v-6h-6v6H4a1 1 0 0 1-1-1z" fill="currentColor" />
        </svg>
      </button>
    </nav>
  );
}

mountPage(
  <I18nProvider>
    <Sidebar />
  </I18nProvider>,
);
