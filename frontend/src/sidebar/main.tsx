// The sidebar page: a narrow column with one button that shows the
// dashboard web view of the main window.

import './sidebar.css';

import { House } from 'lucide-react';
import { useState } from 'react';

import { switchView } from '../shared/api';
import { Button } from '../shared/controls';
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
      <Button
        variant="quiet"
        icon={House}
        label={t('sidebar.home')}
        className={view === 'home' ? 'sidebar-btn on' : 'sidebar-btn'}
        aria-current={view === 'home' ? 'page' : undefined}
        onClick={goHome}
      />
    </nav>
  );
}

mountPage(
  <I18nProvider>
    <Sidebar />
  </I18nProvider>,
);
