// The dashboard's top level: the look follows the stored choice and the
// system's colour scheme; the first screen is the loading card.

import { useEffect } from 'react';

import { applyAppearance, followSystemColourScheme, useI18n } from '../shared/core';

export function DashboardApp() {
  const { t } = useI18n();

  useEffect(() => {
    applyAppearance();
    return followSystemColourScheme();
  }, []);

  return (
    <div className="onboard">
      <div className="onboard-card">
        <div className="logo-sq">M</div>
        <div>{t('common.loading')}</div>
      </div>
    </div>
  );
}
