#pragma once
// The slash commands a running Claude Code understands, as the front end
// offers them in a terminal tab: the command line's own commands with their
// descriptions in the interface language, then the user's custom commands
// (~/.claude/commands/*.md) and skills (~/.claude/skills/<name>/SKILL.md),
// then the working folder's commands (<cwd>/.claude/commands/*.md).
//
// The first source to offer a name keeps it, so a custom "clear.md" never
// hides the built-in "/clear". The list is built afresh on every call and
// sorted by the names' bytes ("/Deploy" before "/add-dir" before "/agents").
// Nothing fails: what cannot be listed or read adds nothing (an entry that
// cannot be read as text has an empty description). Reads only; any thread.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"

namespace mvl {

struct SlashCommandInfo {
  std::string name;  // "/" and the command's name
  std::string description;

  bool operator==(const SlashCommandInfo&) const = default;
};

constexpr auto json_record(SlashCommandInfo*) {
  using namespace json::fields;
  using R = SlashCommandInfo;
  return record("SlashCommandInfo", required("name", &R::name),
                required("description", &R::description));
}

// The built-in commands in their fixed order, described in `locale`.
std::vector<SlashCommandInfo> builtin_slash_commands(std::string_view locale);

// The value of `key` in the text's front matter ("---" first, closed by a
// line "---"): the rest of the first line that begins with "key:", trimmed,
// without the quotes around it; nothing without front matter or such a line.
std::optional<std::string> front_matter_field(std::string_view text, std::string_view key);

// Appends the command files ("<name>.md") of `folder` whose names are not
// taken yet, and takes their names.
void scan_command_folder(const std::filesystem::path& folder, std::vector<SlashCommandInfo>& list,
                         std::set<std::string>& taken);

// The whole list for `locale` and the optional working folder.
std::vector<SlashCommandInfo> list_slash_commands(std::string_view locale,
                                                  const std::optional<std::string>& cwd);

}  // namespace mvl
