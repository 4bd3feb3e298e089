import { TABS } from '../dashboard/shell/tabs'; // planted: shared/ imports a page

export const tabCount = TABS.length;
