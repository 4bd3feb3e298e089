import { TABS } from '../dashboard/shell/tabs'; // planted: another page imports the dashboard

export const editorTabs = TABS;
