// Signing in and out. The sign-in itself happens on the portal's page in the
// `login` window; the front end hears of it through "auth-success".
//
//   open_login             -> null
//   logout                 -> null
//   acquire_desktop_token  -> the portal's answer without its token; the
//                             back end stores the token itself
//   open_main_window       -> null

import { invokeCommand } from '../ipc';

export const openLogin = () => invokeCommand<null>('open_login');
export const logout = () => invokeCommand<null>('logout');
export const acquireDesktopToken = () => invokeCommand<Record<string, unknown>>('acquire_desktop_token');
export const openMainWindow = () => invokeCommand<null>('open_main_window');
