// The main window's web views and the view the tray asked the dashboard
// to show.
//
//   take_pending_view      -> "today" | "inbox" | null, taken once
//   switch_view { view }   -> null; "home" shows the dashboard, "files" the
//                             editor; "dashboard webview not found", "editor
//                             webview not found", "Unknown view: <view>"

import { invokeCommand } from '../ipc';

export const takePendingView = () => invokeCommand<string | null>('take_pending_view');
export const switchView = (view: 'home' | 'files') => invokeCommand<null>('switch_view', { view });
