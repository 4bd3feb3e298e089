// The ipc module: the command client, the event bridge and the names of
// the back end's events.

export * from './commands';
export * from './events';
export * from './event_names';
