
/*
 * Builds the program's command table by letting each topic add its own commands to one shared
 * object. A topic's registration function ties command names to handlers and argument decoders;
 * the handlers run later, when a command is dispatched. A new topic needs both its include and its
 * call here, since without the call its commands are absent from the result.
 */
#include "commands/topics.h"
#include "commands/agent/claude.h"
#include "commands/agent/session_context.h"
#include "commands/agent/slash.h"
#include "commands/agent/terminals.h"
#include "commands/agent/transcripts.h"
#include "commands/curation/background.h"
#include "commands/curation/bootstrap.h"
#include "commands/curation/kwel.h"
#include "commands/curation/returned.h"
#include "commands/curation/review.h"
#include "commands/distill/friction.h"
#include "commands/distill/memory.h"
#include "commands/documents/activity.h"
#include "commands/documents/blockers.h"
#include "commands/documents/comments.h"
#include "commands/documents/day.h"
#include "commands/documents/editor_history.h"
#include "commands/documents/files.h"
#include "commands/documents/front_matter.h"
#include "commands/documents/history.h"
#include "commands/documents/inbox.h"
#include "commands/documents/margin.h"
#include "commands/documents/project_view.h"
#include "commands/documents/synced_collections.h"
#include "commands/export/export.h"
#include "commands/index/index.h"
#include "commands/knowledge/news.h"
#include "commands/knowledge/pages.h"
#include "commands/knowledge/questions.h"
#include "commands/knowledge/sync.h"
#include "commands/portal/account.h"
#include "commands/portal/decisions.h"
#include "commands/portal/editor_assistant.h"
#include "commands/portal/portal_view.h"
#include "commands/portal/project_people.h"
#include "commands/portal/reports.h"
#include "commands/portal/sign_in.h"
#include "commands/portal/team.h"
#include "commands/project_sync/crew_projects.h"
#include "commands/project_sync/project_sync.h"
#include "commands/shell/pickers.h"
#include "commands/shell/windows.h"
#include "commands/workspace/folders.h"
#include "commands/workspace/linked_roots.h"
#include "commands/workspace/projects.h"
#include "commands/workspace/settings.h"
#include "commands/workspace/tasks.h"

namespace mvl {

// Each call receives the same table by reference and adds to what the earlier ones left.
// `register_windows_commands`, for example, adds `take_pending_view` and `switch_view`.
CommandTable build_command_table() {
  CommandTable table;
  // Workspace foundation.
  register_settings_commands(table);
  register_folders_commands(table);
  register_projects_commands(table);
  register_tasks_commands(table);
  register_linked_roots_commands(table);
  // Workspace documents.
  register_activity_commands(table);
  register_history_commands(table);
  register_editor_history_commands(table);
  register_blockers_commands(table);
  register_comments_commands(table);
  register_files_commands(table);
  register_inbox_commands(table);
  register_day_commands(table);
  register_margin_commands(table);
  register_synced_collections_commands(table);
  register_project_view_commands(table);
  register_front_matter_commands(table);
  // Project index.
  register_index_commands(table);
  // Team knowledge.
  register_sync_commands(table);
  register_pages_commands(table);
  register_questions_commands(table);
  register_news_commands(table);
  // Team portal client.
  register_account_commands(table);
  register_sign_in_commands(table);
  register_team_commands(table);
  register_reports_commands(table);
  register_decisions_commands(table);
  // This topic adds the commands `project_view` and `project_view_file`, so do not confuse it with
  // `register_project_view_commands` of the documents group.
  register_portal_view_commands(table);
  register_project_people_commands(table);
  register_editor_assistant_commands(table);
  // Team project sync.
  register_project_sync_commands(table);
  // Names starting with `crew_` are spread over three topics: `crew_sync` comes from the line
  // above, sharing, adopting and listing from this one, members, grants and groups from the team
  // topic.
  register_crew_projects_commands(table);
  // Agent runtime.
  register_terminals_commands(table);
  register_claude_commands(table);
  register_transcripts_commands(table);
  register_session_context_commands(table);
  register_slash_commands(table);
  // Knowledge curation.
  register_review_commands(table);
  register_returned_commands(table);
  register_kwel_commands(table);
  register_background_commands(table);
  register_bootstrap_commands(table);
  // Session distillation.
  register_friction_commands(table);
  register_memory_commands(table);
  // Document export.
  register_export_commands(table);
  // Application shell.
  register_windows_commands(table);
  // `pick_workspace` calls `set_workspace` as a plain function, not through the table, so it does
  // not depend on the folders topic being registered first.
  register_pickers_commands(table);
  // Returned by value: the caller owns the finished table, and nothing here keeps a reference to
  // it.
  return table;
}

}  // namespace mvl
