/*
 * Asks the claude program one question per child process and turns its exit and output into an
 * answer or an error text. run_claude_once builds the command, waits for the child and passes its
 * output to interpret_claude_reply; the read-only and editing runs differ in their arguments and
 * in what they return. agent_chat sits on top: it checks the paths, finds the project folder,
 * resolves the binary and starts an editing run there. A conversation goes on only when the caller
 * hands back the session id.
 */
#include "agent/claude_once.h"

#include <fmt/format.h>

#include "agent/claude_runtime.h"
#include "agent/environment.h"
#include "agent/hooks.h"
#include "agent/transcripts.h"
#include "core/json.h"
#include "core/text.h"
#include "os/child.h"
#include "os/lookup.h"
#include "workspace/guard.h"
#include "workspace/listing.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// One bad byte drops the whole text. A garbled standard error then counts as blank and standard
// output is used instead; a garbled standard output with exit code 0 ends in the invalid JSON
// error.
std::string utf8_or_empty(std::string text) {
  return json::is_valid_utf8(text) ? std::move(text) : std::string();
}

}  // namespace

std::vector<std::string> readonly_profile_args() {
  return {"--permission-mode",   "plan",    "--tools",          "", "--setting-sources", "",
          "--strict-mcp-config", "--model", "claude-sonnet-5-5"};
}

Result<std::vector<std::string>> edit_profile_args(const std::optional<std::string>& session_id) {
  std::vector<std::string> args = {"--permission-mode", "acceptEdits"};
  // A present but empty id counts as none, and nothing is resumed. Any other id must pass the
  // check first, so a refused one fails before a child is started.
  if (session_id && !session_id->empty()) {
    if (!valid_session_id(*session_id)) return Error{kBadSessionId};
    args.push_back("--resume");
    args.push_back(*session_id);
  }
  return args;
}

Result<ClaudeRunResult> interpret_claude_reply(std::string_view out, std::string_view err,
                                               std::optional<int> exit_code,
                                               std::optional<int> term_signal) {
  // An empty exit_code also differs from 0, so a child ended by a signal comes here too. With code
  // 1, a blank err and " no login " in out, the error is "no login".
  if (exit_code != 0) {
    std::string_view text = trim_whitespace(err);
    if (text.empty()) text = trim_whitespace(out);
    if (!text.empty()) return Error{std::string(text)};
    if (exit_code) return Error{fmt::format("claude exited with code {}", *exit_code)};
    return Error{fmt::format("claude ended by signal {}", term_signal.value_or(0))};
  }
  // Text ahead of the reply is skipped: in "note {...}" parsing starts at index 5. A missing brace
  // becomes a failed Result, so it shares the error below with text that does not parse.
  const std::size_t brace = out.find('{');
  Result<json::Value> reply = brace == std::string_view::npos
                                  ? Result<json::Value>(Error{"no JSON object"})
                                  : json::parse_lenient(out.substr(brace));
  if (!reply.ok() || !reply->is_object()) {
    return Error{fmt::format("Niepoprawny JSON z claude. stdout={} stderr={}",
                             truncate_with_ellipsis(out, 400), truncate_with_ellipsis(err, 200))};
  }
  const json::Value& object = *reply;
  const auto is_error = object.find("is_error");
  const auto result = object.find("result");
  const bool has_text_result = result != object.end() && result->is_string();
  if (is_error != object.end() && is_error->is_boolean() && is_error->get<bool>()) {
    if (has_text_result)
      return Error{std::string(trim_whitespace(result->get_ref<const std::string&>()))};
    return Error{"Błąd agenta"};
  }
  if (!has_text_result) {
    return Error{fmt::format("agent_reply_shape: {}", truncate_with_ellipsis(out, 400))};
  }
  ClaudeRunResult answer;
  answer.result = result->get<std::string>();
  if (const auto id = object.find("session_id"); id != object.end() && id->is_string()) {
    answer.session_id = id->get<std::string>();
  }
  return answer;
}

Result<ClaudeRunResult> run_claude_once(const fs::path& claude, const fs::path& cwd,
                                        std::string_view prompt,
                                        const std::vector<std::string>& extra_args,
                                        std::chrono::seconds time_limit) {
  ChildCommand command;
  command.program = claude.string();
  command.args = {"-p", "--output-format", "json"};
  command.args.insert(command.args.end(), extra_args.begin(), extra_args.end());
  command.env = oneshot_env();
  command.cwd = cwd;
  command.input = ChildInput::Bytes;
  // Over standard input the prompt is not bound by the system's limit on arguments, and a leading
  // dash is not read as an option.
  command.input_bytes = std::string(prompt);
  command.time_limit = time_limit;
  Result<ChildResult> run = run_child(command);
  if (!run.ok()) return run.error_record().prefixed("agent_start_failed: ");
  // Tested before the exit is read; a run stopped at the limit would otherwise be reported by its
  // signal or partial output.
  if (run->timed_out) return Error{fmt::format("agent_timeout: {}", time_limit.count())};
  return interpret_claude_reply(utf8_or_empty(std::move(run->out)),
                                utf8_or_empty(std::move(run->err)), run->exit_code,
                                run->term_signal);
}

Result<std::string> run_claude_readonly(const fs::path& claude, const fs::path& cwd,
                                        std::string_view prompt, std::chrono::seconds time_limit) {
  MVL_ASSIGN_OR_RETURN(ClaudeRunResult answer,
                       run_claude_once(claude, cwd, prompt, readonly_profile_args(), time_limit));
  return std::move(answer.result);
}

Result<ClaudeRunResult> run_claude_edit(const fs::path& claude, const fs::path& cwd,
                                        std::string_view prompt,
                                        const std::optional<std::string>& session_id,
                                        std::chrono::seconds time_limit) {
  MVL_ASSIGN_OR_RETURN(std::vector<std::string> args, edit_profile_args(session_id));
  return run_claude_once(claude, cwd, prompt, args, time_limit);
}

Result<fs::path> resolve_claude_binary() {
  if (std::optional<fs::path> pinned = installed_claude_runtime()) return *pinned;
  if (std::optional<std::string> found = find_in_path("claude")) return fs::path(*found);
  return Error{kClaudeNotFound};
}

Result<std::string> run_claude_prompt(const fs::path& cwd, std::string_view prompt) {
  MVL_ASSIGN_OR_RETURN(fs::path claude, resolve_claude_binary());
  return run_claude_readonly(claude, cwd, prompt);
}

Result<AgentChatReply> agent_chat(CommandContext& ctx, const std::string& file_path,
                                  const std::string& message,
                                  const std::optional<std::string>& session_id,
                                  std::chrono::seconds time_limit) {
  // This copy must outlive root, which refers into it, and keeps the path checks of one call on
  // the same workspace.
  const AppConfig config = ctx.config.load();
  const fs::path& root = config.workspace_root;
  const fs::path file{file_path};
  if (!is_within_root(root, file)) return Error{"outside_workspace", ErrorCode::outside_workspace};
  const fs::path project = find_project_root(file, root);
  // The child works in the project folder with edits accepted, so that folder is checked as well
  // as the file. The root is compared apart and passes whatever is_within_root says of equal
  // paths.
  if (!(project == root || is_within_root(root, project)))
    return Error{"outside_workspace", ErrorCode::outside_workspace};

  std::string working_name;
  // Computed from the path texts alone. With project /w/a, the file /w/a/b/n.md gives "b/n.md";
  // /w/n.md gives "../n.md", which starts with "..", so just "n.md" is used.
  const fs::path relative = file.lexically_relative(project);
  if (!relative.empty() && *relative.begin() != "..") {
    working_name = relative.string();
  } else if (file.has_filename()) {
    working_name = file.filename().string();
  } else {
    working_name = file_path;
  }
  const std::string prompt =
      fmt::format("Pracujesz w Mervoline Crewvault. Plik roboczy: {}\n\nProśba użytkownika:\n{}",
                  working_name, message);

  MVL_ASSIGN_OR_RETURN(fs::path claude, resolve_claude_binary());
  MVL_ASSIGN_OR_RETURN(ClaudeRunResult answer,
                       run_claude_edit(claude, project, prompt, session_id, time_limit));
  if (valid_session_id(
          answer.session_id)) {  // an id read from output names files only once checked
    // An unregistered hook, or one with no function set, does not stop the chat from answering.
    // The hook runs before the return because that moves the session id away.
    if (auto* harvest = ctx.states.find<FrictionHarvestHook>(); harvest && harvest->run) {
      harvest->run(ctx, answer.session_id, project, "document");
    }
  }
  return AgentChatReply{std::move(answer.result), std::move(answer.session_id)};
}

}  // namespace mvl
