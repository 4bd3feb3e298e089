import { translate } from '../../shared/core';

export const TABS = [translate('tabs.workspace')];
