import { translate } from '../../shared/core';

export const todayTitle = translate('today.title');
