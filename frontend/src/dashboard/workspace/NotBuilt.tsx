// A view that another part of the program provides, shown by its route.

import { Construction } from 'lucide-react';

import { Button, EmptyState } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { type View, breadcrumbs, viewPath } from '../shell/views';

export function NotBuilt({ view, onBack }: { view: View; onBack?: () => void }) {
  const { t } = useI18n();
  const crumbs = breadcrumbs(view);
  return (
    <div className="not-built" data-view={view.kind}>
      <h2>{crumbs.slice(1).join(' · ')}</h2>
      <EmptyState
        icon={Construction}
        title={t('nav.notBuilt')}
        action={onBack ? <Button onClick={onBack}>{t('nav.back')}</Button> : undefined}
      >
        {viewPath(view) ? <code>{viewPath(view)}</code> : null}
      </EmptyState>
    </div>
  );
}
