/*
 * Connects the page to the judgement service: asking for a decision, reading its status and
 * changing its settings. Decisions go through request_kwel_decision, with an optional folder that
 * selects the result cache; the other handlers forward their arguments unchanged.
 */
#include "commands/curation/kwel.h"

#include <filesystem>

namespace mvl {

namespace fs = std::filesystem;

Result<KwelDecision> kwel_decide(CommandContext& ctx, KwelState& state, const std::string& kind,
                                 const json::Value& input,
                                 const std::optional<std::string>& project) {
  std::optional<fs::path> folder;
  // An empty project is treated like an absent one: folder stays unset. With the workspace at /w,
  // "a/b" becomes /w/a/b, while an absolute path is passed on as given.
  if (project && !project->empty()) {
    const fs::path given(*project);
    // A relative path names a place inside the workspace; the cache lookup
    // keeps any path outside it to the workspace's own file.
    folder = given.is_absolute() ? given : ctx.config.load().workspace_root / given;
  }
  std::variant<KwelDecision, KwelError> outcome =
      request_kwel_decision(ctx, state, kind, input, folder);
  // The service answers with a variant, so its error is turned into the text the page receives.
  // After this return the variant can only hold a decision, which makes the std::get below valid.
  if (auto* error = std::get_if<KwelError>(&outcome))
    return Error{std::string(kwel_error_text(*error))};
  return std::get<KwelDecision>(outcome);
}

namespace {

Result<KwelStatus> kwel_status_command(CommandContext& ctx, KwelState& state) {
  return kwel_status(ctx, state);
}

Status set_background_analysis_command(CommandContext& ctx, KwelState& state,
                                       const std::string& mode) {
  return set_background_analysis(ctx, state, mode);
}

Status dismiss_kwel_notice_command(CommandContext& ctx) { return dismiss_kwel_notice(ctx); }

Result<bool> mark_kwel_notice_shown_command(CommandContext& ctx, const std::string& window) {
  return mark_kwel_notice_shown(ctx, window);
}

}  // namespace

void register_kwel_commands(CommandTable& table) {
  using K = CommandKind;
  // The state is looked up under the key "kwel", which the other handlers taking KwelState use as
  // well.
  table.add("kwel_decide", K::async, kwel_decide, state<KwelState>("kwel"),
            arg<std::string>("kind"), arg<json::Value>("input"),
            arg<std::optional<std::string>>("project"));
  table.add("kwel_status", K::async, kwel_status_command, state<KwelState>("kwel"));
  table.add("set_background_analysis", K::sync, set_background_analysis_command,
            state<KwelState>("kwel"), arg<std::string>("mode"));
  table.add("dismiss_kwel_notice", K::sync, dismiss_kwel_notice_command);
  // The window is supplied by calling_window, not by a named argument, so the page sends nothing
  // for it.
  table.add("mark_kwel_notice_shown", K::sync, mark_kwel_notice_shown_command, calling_window);
}

}  // namespace mvl
