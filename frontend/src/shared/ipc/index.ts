// The ipc module: the command client and the event bridge.

export * from './commands';
export * from './events';
