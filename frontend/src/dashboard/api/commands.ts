// One wrapper per back-end command the dashboard calls, named as the command
// in lower camel case (`read_local_file` is `readFile`, `write_local_file`
// `writeFile`, `delete_local_file` `deleteFile`; `listDirAt` is a second
// wrapper of `list_dir`). Each sends exactly the keys shown; an optional
// argument the caller lacks goes out as null where the parameter says so.
// Results are typed by the caller: `getWorkspace<string | null>()`.

import { invokeCommand } from '../../shared/ipc';
import { localizeDayItem, type DayItem } from './text';

const call = invokeCommand;

// --- workspace and files -----------------------------------------------------

export const workspaceFolders = <T = unknown>() => call<T>('workspace_folders');
export const getWorkspace = <T = unknown>() => call<T>('get_workspace');
export const pickWorkspace = <T = unknown>() => call<T>('pick_workspace');
export const scaffoldWorkspace = <T = unknown>(tools: string[]) =>
  call<T>('scaffold_workspace', { tools });
export const analyzeWorkspace = <T = unknown>() => call<T>('analyze_workspace');
export const listDir = <T = unknown>(path: string) => call<T>('list_dir', { path });
export const listDirAt = <T = unknown>(path: string) => call<T>('list_dir', { path });
export const readFile = <T = unknown>(path: string) => call<T>('read_local_file', { path });
export const writeFile = <T = unknown>(path: string, content: string) =>
  call<T>('write_local_file', { path, content });
export const deleteFile = <T = unknown>(path: string) => call<T>('delete_local_file', { path });
export const folderDetail = <T = unknown>(path: string) => call<T>('folder_detail', { path });
export const createFolder = <T = unknown>(name: string) => call<T>('create_folder', { name });
export const openExternal = <T = unknown>(path: string) => call<T>('open_external', { path });
export const openUrl = <T = unknown>(url: string) => call<T>('open_url', { url });
export const pickFolder = <T = unknown>() => call<T>('pick_folder');
export const pathsExist = <T = unknown>(paths: string[]) => call<T>('paths_exist', { paths });
export const readHtmlFile = <T = unknown>(path: string) => call<T>('read_html_file', { path });

// --- projects ----------------------------------------------------------------

export const scaffoldProject = <T = unknown>(name: string) => call<T>('scaffold_project', { name });
export const projectDetail = <T = unknown>(path: string) => call<T>('project_detail', { path });
export const fixProject = <T = unknown>(path: string) => call<T>('fix_project', { path });
export const projectBacklinks = <T = unknown>(path: string) =>
  call<T>('project_backlinks', { path });
export const setProjectStatus = <T = unknown>(path: string, status: string) =>
  call<T>('set_project_status', { path, status });
export const setProjectCuration = <T = unknown>(project: string, enabled: boolean) =>
  call<T>('set_project_curation', { project, enabled });
export const retireProject = <T = unknown>(project: string) => call<T>('retire_project', { project });
export const deleteProject = <T = unknown>(project: string, retire: boolean, deleteLocal: boolean) =>
  call<T>('delete_project', { project, retire, deleteLocal });
export const bootstrapProject = <T = unknown>(path: string, hint?: string | null) =>
  call<T>('bootstrap_project', { path, hint });
export const bootstrapStatus = <T = unknown>(path: string) => call<T>('bootstrap_status', { path });
export const listLinkedRoots = <T = unknown>() => call<T>('list_linked_roots');
export const addLinkedRoot = <T = unknown>(path: string, project: string) =>
  call<T>('add_linked_root', { path, project });
export const removeLinkedRoot = <T = unknown>(path: string, project?: string | null) =>
  call<T>('remove_linked_root', { path, project });
export const appendProjectBlocker = <T = unknown>(project: string, text: string) =>
  call<T>('append_project_blocker', { project, text });
export const undoProjectBlocker = <T = unknown>(receipt: unknown) =>
  call<T>('undo_project_blocker', { receipt });

// --- tasks -------------------------------------------------------------------

export const readTasks = <T = unknown>(path: string) => call<T>('read_tasks', { path });
export const allTasks = <T = unknown>() => call<T>('all_tasks');
export const addTask = <T = unknown>(
  path: string, column: string, text: string, link: string | null | undefined, makeStub: boolean,
) => call<T>('add_task', { path, column, text, link, makeStub });
export const moveTask = <T = unknown>(
  path: string, fromColumn: string, fromIndex: number, toColumn: string, toIndex: number,
) => call<T>('move_task', { path, fromColumn, fromIndex, toColumn, toIndex });

// --- file status, history and comments ---------------------------------------

export const setFileStatus = <T = unknown>(path: string, status: string) =>
  call<T>('set_file_status', { path, status });
export const fileHistory = <T = unknown>(path: string) => call<T>('file_history', { path });
export const readVersion = <T = unknown>(path: string, id: string) =>
  call<T>('read_version', { path, id });
export const restoreVersion = <T = unknown>(path: string, id: string) =>
  call<T>('restore_version', { path, id });
export const readComments = <T = unknown>(filePath: string) => call<T>('read_comments', { filePath });
export const addComment = <T = unknown>(filePath: string, text: string, anchor?: string | null) =>
  call<T>('add_comment', { filePath, text, anchor: anchor ?? null });
export const resolveComment = <T = unknown>(filePath: string, commentId: string, resolved: boolean) =>
  call<T>('resolve_comment', { filePath, commentId, resolved });
export const deleteComment = <T = unknown>(filePath: string, commentId: string) =>
  call<T>('delete_comment', { filePath, commentId });

// --- index -------------------------------------------------------------------

export const indexStatus = <T = unknown>(project: string) => call<T>('index_status', { project });
export const fileNeighbors = <T = unknown>(path: string) => call<T>('file_neighbors', { path });

// --- inbox and notes ---------------------------------------------------------

export const captureNote = <T = unknown>(text: string, url?: string | null) =>
  call<T>('capture_note', { text, url: url ?? null });
export const listInbox = <T = unknown>() => call<T>('list_inbox');
export const discardInboxItem = <T = unknown>(path: string) =>
  call<T>('discard_inbox_item', { path });
export const noteToTask = <T = unknown>(path: string, project: string) =>
  call<T>('note_to_task', { path, project });
export const noteToKnowledge = <T = unknown>(path: string, project: string) =>
  call<T>('note_to_knowledge', { path, project });
export const undoNote = <T = unknown>(receipt: unknown) => call<T>('undo_note', { receipt });
export const activityList = <T = unknown>(limit?: number | null) =>
  call<T>('activity_list', { limit: limit ?? null });

// --- agents ------------------------------------------------------------------

export const agentChat = <T = unknown>(filePath: string, message: string, sessionId?: string | null) =>
  call<T>('agent_chat', { filePath, message, sessionId });
export const agentStatus = <T = unknown>(tool: string) => call<T>('agent_status', { tool });
export const agentKnowledge = <T = unknown>(tabId: string) => call<T>('agent_knowledge', { tabId });
export const sessionContext = <T = unknown>(sessionId: string, cwd?: string | null) =>
  call<T>('session_context', { sessionId, cwd });
export const sessionTaskAdd = <T = unknown>(cwd: string, text: string) =>
  call<T>('session_task_add', { cwd, text });
export const sessionTaskUndo = <T = unknown>(cwd: string, column: string, line: string) =>
  call<T>('session_task_undo', { cwd, column, line });

// --- export ------------------------------------------------------------------

export const exportDocument = <T = unknown>(filePath: string, format: string, templateId: string) =>
  call<T>('export_document', { filePath, format, templateId });

// --- memory, friction and curation -------------------------------------------

export const listMemoryProposals = <T = unknown>() => call<T>('list_memory_proposals');
export const applyMemoryProposal = <T = unknown>(sessionId: string, decision: unknown) =>
  call<T>('apply_memory_proposal', { sessionId, decision });
export const rejectMemoryProposal = <T = unknown>(sessionId: string) =>
  call<T>('reject_memory_proposal', { sessionId });
export const undoMemoryProposal = <T = unknown>(sessionId: string) =>
  call<T>('undo_memory_proposal', { sessionId });
export const frictionEntries = <T = unknown>(days?: number | null) =>
  call<T>('friction_entries', { days: days ?? null });
export const frictionLastScan = <T = unknown>() => call<T>('friction_last_scan');
export const generateFrictionReport = <T = unknown>(days?: number | null) =>
  call<T>('generate_friction_report', { days: days ?? null });
export const listFrictionReport = <T = unknown>() => call<T>('list_friction_report');
export const applyFrictionReport = <T = unknown>(decision: unknown) =>
  call<T>('apply_friction_report', { decision });
export const rejectFrictionReport = <T = unknown>() => call<T>('reject_friction_report');
export const promoteFact = <T = unknown>(project: string, file: string, asName?: string | null) =>
  call<T>('promote_fact', { project, file, asName: asName ?? null });
export const sessionReview = <T = unknown>() => call<T>('session_review');
export const sessionReviewPeek = <T = unknown>() => call<T>('session_review_peek');
export const decideSessionFact = <T = unknown>(id: string, key: string, decision: string) =>
  call<T>('decide_session_fact', { id, key, decision });
export const undoSessionFact = <T = unknown>(id: string, key: string) =>
  call<T>('undo_session_fact', { id, key });
export const dropFactCorrection = <T = unknown>(id: string, key: string, card: string) =>
  call<T>('drop_fact_correction', { id, key, card });
export const keepAllSessionFacts = <T = unknown>() => call<T>('keep_all_session_facts');
export const undoSessionBatch = <T = unknown>(batch: string) =>
  call<T>('undo_session_batch', { batch });
export const decideDigestJournal = <T = unknown>(id: string, accept: boolean, body?: string | null) =>
  call<T>('decide_digest_journal', { id, accept, body });
export const undoDigestJournal = <T = unknown>(id: string) => call<T>('undo_digest_journal', { id });
export const decideDigestSuggestion = <T = unknown>(id: string, index: number, accept: boolean) =>
  call<T>('decide_digest_suggestion', { id, index, accept });
export const undoDigestSuggestion = <T = unknown>(id: string, index: number) =>
  call<T>('undo_digest_suggestion', { id, index });
export const backgroundOverview = <T = unknown>() => call<T>('background_overview');
export const scanSessionsNow = <T = unknown>() => call<T>('scan_sessions_now');
export const setCurationDigest = <T = unknown>(enabled: boolean) =>
  call<T>('set_curation_digest', { enabled });
export const setDigestInterval = <T = unknown>(hours: number) =>
  call<T>('set_digest_interval', { hours });
export const setBackgroundAnalysis = <T = unknown>(mode: string) =>
  call<T>('set_background_analysis', { mode });
export const kwelStatus = <T = unknown>() => call<T>('kwel_status');
export const kwelDecide = <T = unknown>(kind: string, input: unknown, project?: string | null) =>
  call<T>('kwel_decide', { kind, input, project });
export const dismissKwelNotice = <T = unknown>() => call<T>('dismiss_kwel_notice');
export const markKwelNoticeShown = <T = unknown>() => call<T>('mark_kwel_notice_shown');

// --- day ---------------------------------------------------------------------

export interface DayOverview {
  now?: DayItem[];
  waiting_on?: DayItem[];
  week?: DayItem[];
  since?: DayItem[];
  beyond?: DayItem[];
  [key: string]: unknown;
}

const DAY_LISTS = ['now', 'waiting_on', 'week', 'since', 'beyond'] as const;

// The day overview with the titles and meta lines of its items in the UI
// language.
export async function dailyOverview<T extends DayOverview = DayOverview>(
  sinceSecs?: number | null,
): Promise<T> {
  const overview = await call<T>('daily_overview', { sinceSecs });
  for (const list of DAY_LISTS) {
    const items = overview?.[list];
    if (Array.isArray(items)) overview[list] = items.map(localizeDayItem);
  }
  return overview;
}
export const inboxCounts = <T = unknown>() => call<T>('inbox_counts');

// --- team and account --------------------------------------------------------

export const getConfig = <T = unknown>() => call<T>('get_config');
export const setSelectedTeamId = <T = unknown>(teamId: number | null) =>
  call<T>('set_selected_team_id', { teamId });
export const disconnect = <T = unknown>() => call<T>('disconnect');
export const openLogin = <T = unknown>() => call<T>('open_login');
export const getIdentity = <T = unknown>() => call<T>('get_identity');
export const refreshIdentity = <T = unknown>() => call<T>('refresh_identity');
export const backendStatus = <T = unknown>() => call<T>('backend_status');
export const setBackendUrl = <T = unknown>(url: string) => call<T>('set_backend_url', { url });
export const crewListRemote = <T = unknown>() => call<T>('crew_list_remote');
export const crewAdopt = <T = unknown>(cloudId: number, name: string) =>
  call<T>('crew_adopt', { cloudId, name });
export const crewShare = <T = unknown>(project: string) => call<T>('crew_share', { project });
export const crewSync = <T = unknown>(project: string) => call<T>('crew_sync', { project });
export const setCrewSyncEnabled = <T = unknown>(enabled: boolean) =>
  call<T>('set_crew_sync_enabled', { enabled });
export const crewGroups = <T = unknown>() => call<T>('crew_groups');
export const crewCreateGroup = <T = unknown>(name: string) => call<T>('crew_create_group', { name });
export const crewSetGroupMembers = <T = unknown>(groupId: number, members: unknown) =>
  call<T>('crew_set_group_members', { groupId, members });
export const crewDeleteGroup = <T = unknown>(groupId: number) =>
  call<T>('crew_delete_group', { groupId });
export const crewOrgMembers = <T = unknown>() => call<T>('crew_org_members');
export const crewProjectGrants = <T = unknown>(cloudId: number) =>
  call<T>('crew_project_grants', { cloudId });
export const crewSetProjectGrants = <T = unknown>(cloudId: number, grants: unknown) =>
  call<T>('crew_set_project_grants', { cloudId, grants });
export const desktopProjectFacts = <T = unknown>(cloudId: number, teamId?: number | null) =>
  call<T>('desktop_project_facts', { cloudId, teamId });
export const desktopProjectPeople = <T = unknown>(cloudId: number, teamId?: number | null) =>
  call<T>('desktop_project_people', { cloudId, teamId });
export const desktopFactsOverview = <T = unknown>() => call<T>('desktop_facts_overview');

// --- team knowledge ----------------------------------------------------------

// A returned item as `list_returned` gives it; the last three wrappers below
// take their arguments from it.
export interface ReturnedItemRef {
  project: string;
  kind: string;
  relPath: string;
  at: string;
  reason: string;
}

export const listKnowledge = <T = unknown>() => call<T>('list_knowledge');
export const knowledgeAsk = <T = unknown>(
  collectionId: number, query: string, history: [string, string][],
) => call<T>('knowledge_ask', { collectionId, query, history });
export const knowledgeRateAnswer = <T = unknown>(collectionId: number, messageId: number) =>
  call<T>('knowledge_rate_answer', { collectionId, messageId });
export const knowledgeReportAnswer = <T = unknown>(report: Record<string, unknown>) =>
  call<T>('knowledge_report_answer', report);
export const knowledgePages = <T = unknown>(collectionId: number) =>
  call<T>('knowledge_pages', { collectionId });
export const pageFeedback = <T = unknown>(feedback: Record<string, unknown>) =>
  call<T>('page_feedback', feedback);
export const setEnabledCollections = <T = unknown>(ids: number[]) =>
  call<T>('set_enabled_collections', { ids });
export const fetchManifest = <T = unknown>() => call<T>('fetch_manifest');
export const triggerSync = <T = unknown>() => call<T>('trigger_sync');
export const projectKnowledgeNews = <T = unknown>() => call<T>('project_knowledge_news');
export const markKnowledgeRead = <T = unknown>(project: string, file: string, statement: string) =>
  call<T>('mark_knowledge_read', { project, file, statement });
export const listReturned = <T = unknown>() => call<T>('list_returned');
export const dismissReturned = <T = unknown>(item: ReturnedItemRef) =>
  call<T>('dismiss_returned', {
    project: item.project, kind: item.kind, relPath: item.relPath, at: item.at,
  });
export const keepReturnedPrivate = <T = unknown>(item: ReturnedItemRef) =>
  call<T>('keep_returned_private', { project: item.project, relPath: item.relPath });
export const taskFromReturned = <T = unknown>(item: ReturnedItemRef) =>
  call<T>('task_from_returned', {
    project: item.project, kind: item.kind, relPath: item.relPath, at: item.at, reason: item.reason,
  });
