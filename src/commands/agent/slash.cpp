/*
 * Builds the slash command listing on a pool worker, in the configured interface language.
 */
#include "commands/agent/slash.h"

#include "app/task_pool.h"
#include "i18n/i18n.h"

namespace mvl {

Result<std::vector<SlashCommandInfo>> list_slash_commands_command(
    CommandContext& ctx, const std::optional<std::string>& cwd) {
  // The locale is resolved before the job starts, so the worker needs nothing from the
  // configuration.
  const std::string locale = ui_locale_or_default(ctx.config.load().ui_locale);
  Result<std::vector<SlashCommandInfo>> done =
      run_blocking(ctx.pool, [&]() { return list_slash_commands(locale, cwd); });
  // Gives a failed job the text "thread_failed: <text>".
  if (!done.ok()) return done.error_record().prefixed("thread_failed: ");
  return done;
}

void register_slash_commands(CommandTable& table) {
  using Text = std::string;
  table.add("list_slash_commands", CommandKind::async, list_slash_commands_command,
            arg<std::optional<Text>>("cwd"));
}

}  // namespace mvl
