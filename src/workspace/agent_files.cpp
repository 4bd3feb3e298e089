/*
 * Puts the agents' instruction, permission and tool-server files in place and keeps the managed
 * ones current. install_knowledge_skill creates what a project lacks. refresh_managed_files walks
 * the workspace, picks candidates by name and place, reads their marker lines and rewrites the
 * outdated ones from the templates. write_mcp_config and remove_mcp_config handle the file that
 * holds the token. Apart from these, a set of agent ids behind a mutex records which agents are
 * attached.
 */
#include "workspace/agent_files.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/exclusive_write.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/guard.h"
#include "workspace/new_file.h"
#include "workspace/templates.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The permissions an agent needs to run the three index tools, and the text
// an older release wrote (without mvl-graph).
constexpr std::string_view kAgentSettings =
    "{\n"
    "  \"permissions\": {\n"
    "    \"allow\": [\"Bash(mvl-search:*)\", \"Bash(mvl-index:*)\", \"Bash(mvl-graph:*)\"]\n"
    "  }\n"
    "}\n";
// Kept only for comparison: a settings file equal to it was not edited by the user and may be
// replaced.
constexpr std::string_view kOlderAgentSettings =
    "{\n"
    "  \"permissions\": {\n"
    "    \"allow\": [\"Bash(mvl-search:*)\", \"Bash(mvl-index:*)\"]\n"
    "  }\n"
    "}\n";

std::string path_text(const fs::path& path) { return unicode::lossy_utf8(path.native()); }

// True when the settings text holds exactly the older allow-list.
bool is_older_allow_list(const fs::path& settings) {
  // Each failure answers false, which makes the caller leave the file alone. Comparing parsed
  // values means that a reformatted copy still matches, while one extra permission does not.
  auto text = files::read_text(settings.parent_path(), settings);
  if (!text.ok()) return false;
  auto current = json::parse(*text);
  auto older = json::parse(kOlderAgentSettings);
  if (!current.ok() || !older.ok()) return false;
  return *current == *older;
}

// ---------------------------------------------------------------------------
// Managed files

// The template of a candidate file, or none when the walk should leave it.
std::optional<TemplateKind> managed_kind(const fs::path& file) {
  // Only the place and the name are judged here, and the marker lines decide later whether the
  // file is ours. A SKILL.md counts only as .claude/skills/<skill folder>/SKILL.md with one of the
  // two known skill folders, so skills of the user's own are passed over.
  const fs::path name = file.filename();
  if (name == "CLAUDE.md") return TemplateKind::ClaudeInstructions;
  if (name == "AGENTS.md") return TemplateKind::CodexInstructions;
  if (name != "SKILL.md") return std::nullopt;
  const fs::path skill_dir = file.parent_path();
  const fs::path skills = skill_dir.parent_path();
  if (skills.filename() != "skills" || skills.parent_path().filename() != ".claude")
    return std::nullopt;
  if (skill_dir.filename() == "mervoline-method") return TemplateKind::MethodSkill;
  if (skill_dir.filename() == "mervoline-knowledge") return TemplateKind::KnowledgeSkill;
  return std::nullopt;
}

// An unsigned 32-bit decimal number, one leading "+" allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars takes no plus sign itself, so "+7" gives 7 while "++7" is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Demands that the whole text was used, so "3x" is refused, and so is 4294967296, which does not
  // fit into 32 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only Outdated leads to a rewrite. Unmarked means that the file belongs to the user.
enum class Marking { Unmarked, Current, Outdated };

// Reads the marker lines among the first eight lines of a managed file.
Marking read_marking(std::string_view text) {
  bool managed = false;
  std::optional<std::string_view> version_line;
  std::size_t pos = 0;
  // The limit of eight lines keeps a marker quoted further down in a user's own text from turning
  // the file into a managed one.
  for (int n = 0; n < 8 && pos <= text.size(); ++n) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_whitespace(line);
    if (line == kManagedMarkerLine) managed = true;
    // The first version line counts. It may stand before or after the marker line, since both are
    // gathered before the verdict.
    if (!version_line && line.starts_with(kManagedVersionPrefix)) version_line = line;
    if (end == text.size()) break;
    pos = end + 1;
  }
  if (!managed) return Marking::Unmarked;
  // A marker without a version line is treated as old, so the file is brought up to date instead
  // of being stuck for good.
  if (!version_line) return Marking::Outdated;
  const auto version =
      parse_u32(trim_whitespace(version_line->substr(kManagedVersionPrefix.size())));
  // A version above the built-in one counts as current, so an older program does not overwrite the
  // files of a newer one. A number that cannot be parsed counts as outdated.
  return version && *version >= kManagedVersion ? Marking::Current : Marking::Outdated;
}

// The folder whose name fills the placeholders of a managed file.
fs::path owner_folder(const fs::path& file, TemplateKind kind) {
  // For p/.claude/skills/mervoline-method/SKILL.md the parent is the skill folder, and three more
  // steps up pass skills and .claude to reach p. The fixed count relies on managed_kind having
  // checked this layout.
  fs::path folder = file.parent_path();
  if (kind == TemplateKind::MethodSkill || kind == TemplateKind::KnowledgeSkill)
    folder = folder.parent_path().parent_path().parent_path();
  return folder;
}

Status refresh_file(const fs::path& root, const fs::path& file, TemplateKind kind,
                    std::vector<std::string>& rewritten) {
  auto text = files::read_text(root, file);
  // A file that cannot be read is judged as empty text, which is Unmarked, so it is skipped
  // without an error.
  if (read_marking(text.ok() ? std::string_view(*text) : std::string_view()) != Marking::Outdated)
    return ok_status();
  // The same name goes into both placeholders, whether the owner is a project or the workspace
  // itself. The rewrite replaces the whole file, so edits made to an outdated managed file are
  // lost.
  const std::string name = placeholder_name(owner_folder(file, kind), "Workspace");
  const std::string filled =
      replace_placeholder(replace_placeholder(template_text(kind), kWorkspacePlaceholder, name),
                          kProjectPlaceholder, name);
  MVL_TRY(files::write_file(root, file, filled));
  // Added only after the write succeeded, so the list never names a file that was left as it was.
  rewritten.push_back(path_text(file));
  return ok_status();
}

// Hidden folders in general must stay open to the walk, because the skill files lie below .claude.
bool is_skipped_folder(const fs::path& name) {
  return name == "node_modules" || name == "_archive" || name == ".git";
}

// Depth first, in listing order. Links are never followed, and names that
// are not UTF-8 are left out like everywhere else the program walks.
Status refresh_folder(const fs::path& root, const fs::path& folder,
                      std::vector<std::string>& rewritten) {
  const auto entries = files::list_folder(root, folder, files::Links::none);
  // A folder that cannot be listed is passed over, so one locked folder does not stop the refresh
  // of the others. A failed write does stop it, through the MVL_TRY calls below.
  if (!entries.ok()) return ok_status();
  for (const files::Entry& entry : *entries) {
    if (!unicode::is_valid_utf8(entry.name)) continue;
    const fs::path path = folder / entry.name;
    if (entry.is_plain_folder()) {
      if (is_skipped_folder(path.filename())) continue;
      MVL_TRY(refresh_folder(root, path, rewritten));
    } else if (entry.is_plain_file()) {
      if (const auto kind = managed_kind(path)) MVL_TRY(refresh_file(root, path, *kind, rewritten));
    }
  }
  return ok_status();
}

// ---------------------------------------------------------------------------
// Tool-server configuration

std::string mcp_config_text(std::string_view base_url, std::string_view token) {
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  json::Value server = json::Value::object();
  server["type"] = "http";
  // The slashes at the end were cut off above, so a base ending in "//" still gets a single slash
  // before "mcp".
  server["url"] = std::string(base) + "/mcp";
  server["headers"]["Authorization"] = "Bearer " + std::string(token);
  json::Value root = json::Value::object();
  root["mcpServers"]["mervoline"] = std::move(server);
  return json::dump_compact(root);
}

}  // namespace

Status install_knowledge_skill(const fs::path& project) {
  // A folder that is a link is never a project; each file is checked on its
  // own, so a linked `.claude` never takes the writes out of the project.
  std::error_code ec;
  // Tested before the folder is created, because create_directories is content with a link that
  // leads to an existing folder.
  if (fs::is_symlink(fs::symlink_status(project, ec))) return Error{std::string(kOutsideWorkspace)};
  // Made absolute once, so that the checks and the writes below all start from the same root.
  const fs::path bound = fs::absolute(project, ec);
  if (ec) return Error{std::string(kOutsideWorkspace)};
  fs::create_directories(bound, ec);
  if (ec) return io_error(ec);
  // The writes themselves go beneath the project held open (files/root.h).
  const fs::path skill = bound / ".claude" / "skills" / "mervoline-knowledge" / "SKILL.md";
  // An existing skill file is left as it is, whatever its content. Its later updates come from
  // refresh_managed_files.
  if (!path_has_entry(skill)) {
    MVL_TRY(check_write_target(bound, skill));
    MVL_TRY(files::create_new_file(bound, skill, template_text(TemplateKind::KnowledgeSkill),
                                   files::WriteOptions::parents()));
  }

  const fs::path settings = bound / ".claude" / "settings.json";
  // Checked even when the file exists, since the older allow-list may be overwritten further down.
  MVL_TRY(check_write_target(bound, settings));
  if (!path_has_entry(settings)) {
    return files::create_new_file(bound, settings, kAgentSettings, files::WriteOptions::parents());
  }
  // The one case in which an existing settings file is rewritten. Widening this test would destroy
  // permissions set by the user.
  if (is_older_allow_list(settings)) return files::write_file(bound, settings, kAgentSettings);
  return ok_status();
}

// On an error the list of paths is lost, but files rewritten before the failure keep their new
// content.
Result<std::vector<std::string>> refresh_managed_files(const fs::path& root) {
  std::vector<std::string> rewritten;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return rewritten;
  MVL_TRY(refresh_folder(root, root, rewritten));
  return rewritten;
}

Result<std::string> write_mcp_config(const fs::path& folder, std::string_view base_url,
                                     std::string_view token) {
  const fs::path dir = folder / "mcp";
  // The private folder comes first, so that the token is not written into a folder others can
  // enter.
  MVL_TRY(ensure_private_dir(dir));
  const fs::path target = dir / "mervoline.json";
  // The file holds the sign-in token: 0600 from its first byte on.
  MVL_TRY(files::write_file(folder, target, mcp_config_text(base_url, token),
                            files::WriteOptions::private_mode()));
  return path_text(target);
}

void remove_mcp_config(const fs::path& folder) {
  (void)files::remove_file(folder, folder / "mcp" / "mervoline.json");
}

void set_agent_cwd_active(AttachedAgents& agents, std::string_view agent_id, bool active) {
  std::lock_guard lock(agents.mutex);
  // Both directions can be repeated: adding an id twice keeps one entry, and removing an unknown
  // id does nothing.
  if (active) {
    agents.ids.emplace(agent_id);
  } else if (const auto it = agents.ids.find(agent_id); it != agents.ids.end()) {
    // Erased through the iterator because find accepts a string_view with the transparent
    // comparator, which avoids building a string just for the lookup.
    agents.ids.erase(it);
  }
}

// The mutex is mutable, so a const set can still be locked. The answer holds only for the moment
// of the call, as another thread may change the set right after.
bool agent_cwd_active(const AttachedAgents& agents, std::string_view agent_id) {
  std::lock_guard lock(agents.mutex);
  return agents.ids.contains(agent_id);
}

}  // namespace mvl
