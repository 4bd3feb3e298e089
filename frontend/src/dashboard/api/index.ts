// The dashboard's API module: the command wrappers and the helpers its views
// share.

export * from './commands';
export * from './text';
export * from './labels';
export * from './crew';
export * from './decisions';
