/*
 * Records that the user has read a note and lists the notes that count as news for that user. Both
 * commands load the configuration afresh, stop early without a workspace folder, and use the same
 * user name and clock, so a stored mark and the later listing agree on whose mark it is. Writing a
 * mark also needs the `ReadMarksLock` registered in the context's states.
 */
#include "commands/knowledge/news.h"

#include <system_error>

#include "portal/identity.h"
#include "workspace/config.h"
#include "workspace/document_head.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

bool workspace_exists(const AppConfig& config) {
  std::error_code ec;
  // The error_code form answers false for an unreadable path instead of throwing.
  return !config.workspace_root.empty() && fs::is_directory(config.workspace_root, ec);
}

std::int64_t now_secs(CommandContext& ctx) {
  // A clock that gives no value counts as 0, the start of 1970.
  return static_cast<std::int64_t>(ctx.clock.unix_secs().value_or(0));
}

}  // namespace

Status mark_knowledge_read(CommandContext& ctx, const std::string& project, const std::string& file,
                           const std::string& /*statement*/) {
  const AppConfig config = ctx.config.load();
  if (!workspace_exists(config)) return Error{"no_workspace"};
  const std::string user = read_mark_user();
  ReadMarksLock* lock = ctx.states.find<ReadMarksLock>();
  if (lock == nullptr) return Error{"the knowledge read marks are not set up"};
  // Held until the mark is written, so two mark commands cannot do this at once.
  std::lock_guard guard(lock->mutex);
  return mark_note_read(config.workspace_root, project, file, user, now_secs(ctx));
}

std::vector<KnowledgeNewsItem> project_knowledge_news(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  if (!workspace_exists(config)) return {};
  return collect_knowledge_news(config.workspace_root, my_aliases(), read_mark_user(),
                                now_secs(ctx));
}

void register_news_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("mark_knowledge_read", K::sync, mark_knowledge_read, arg<std::string>("project"),
            arg<std::string>("file"), arg<std::string>("statement"));
  table.add("project_knowledge_news", K::async, project_knowledge_news);
}

}  // namespace mvl
