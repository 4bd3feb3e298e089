// Typed wrappers of the back end's commands, one module per topic of the
// command table: the name each wrapper sends, the keys of its arguments and
// the shape of its result. A wrapper is added with its command; a test checks
// that every command named here is registered.

export * from './settings';
export * from './folders';
export * from './projects';
export * from './tasks';
export * from './linked_roots';
export * from './knowledge_index';
export * from './files';
export * from './editor_history';
export * from './synced_collections';
export * from './account';
export * from './sign_in';
export * from './team';
export * from './reports';
export * from './decisions';
export * from './portal_view';
export * from './project_people';
export * from './agent_terminals';
export * from './agent_transcripts';
export * from './slash';
export * from './claude';
export * from './export';
export * from './pickers';
export * from './windows';
export * from './project_view';
export * from './bootstrap';
export * from './front_matter';
export * from './knowledge_sync';
export * from './knowledge_pages';
export * from './knowledge_questions';
export * from './knowledge_news';
export * from './review';
export * from './returned';
export * from './session_context';
export * from './friction';
export * from './memory';
export * from './project_sync';
export * from './crew_projects';
export * from './day';
export * from './background';
export * from './margin';
