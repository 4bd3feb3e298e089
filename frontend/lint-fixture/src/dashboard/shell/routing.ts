import { todayTitle } from '../today/today'; // planted: the shell imports a feature

export const firstTitle = todayTitle;
