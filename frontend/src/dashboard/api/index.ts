// The helpers the dashboard's views share. The command wrappers are in
// shared/api, the front-matter reader in shared/front_matter.

export * from './text';
export * from './labels';
export * from './crew';
export * from './decisions';
