// The settings window's top level: the loading text until the window's
// content takes over.

import { useI18n } from '../shared/core';

export function SettingsApp() {
  const { t } = useI18n();
  return <div className="settings-loading">{t('common.loading')}</div>;
}
