/*
 * Builds the sorted list of slash commands offered for a session, each with a short description.
 * The built-in names come first, then the command files and skills of the home folder, then the
 * command files of the working folder. One set of taken names runs through all of these steps, so
 * their order is also the precedence: the first source to claim a name keeps it. Descriptions come
 * from translations for built-ins and from front matter for the rest, with the body text as a
 * fallback for command files only.
 */
#include "agent/slash_commands.h"

#include <algorithm>
#include <system_error>

#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "i18n/i18n.h"
#include "os/folders.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Each name also forms a translation key, "slash.clear" for "clear", so a new entry needs a text
// under that key. The order here does not matter to list_slash_commands, which sorts at the end.
constexpr std::string_view kBuiltins[] = {
    "clear",   "compact", "resume", "model",  "config", "context", "cost",   "agents",
    "add-dir", "memory",  "init",   "review", "status", "help",    "export", "vim",
};

constexpr std::size_t kDescriptionChars = 140;

// A read failure becomes an empty text, so an unreadable command file is still listed, with an
// empty description.
std::string text_or_empty(const fs::path& root, const fs::path& path) {
  Result<std::string> text = files::read_text(root, path);
  return text.ok() ? std::move(text).value() : std::string();
}

// Removes every repeated quote at either end, whether or not the ends match.
std::string_view strip_quotes(std::string_view value, char quote) {
  while (!value.empty() && value.front() == quote) value.remove_prefix(1);
  while (!value.empty() && value.back() == quote) value.remove_suffix(1);
  return value;
}

// The first line of the body that is neither blank nor a heading, cut to
// 140 characters.
std::string description_from_body(std::string_view text) {
  text = without_byte_order_mark(text);
  std::string_view body = text;
  if (text.starts_with("---")) {
    const std::size_t second = text.find("---", 3);
    if (second != std::string_view::npos) body = text.substr(second + 3);
  }
  std::size_t start = 0;
  // The bound is inclusive and `start` moves one past each line end, so an empty body takes one
  // pass and a last line without a line feed is still seen.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_whitespace(line);
    // The cut counts characters and is turned into a byte offset, so a multi-byte character is not
    // split.
    if (!line.empty() && line.front() != '#')
      return std::string(line.substr(0, unicode::byte_offset_of_char(line, kDescriptionChars)));
    start = end + 1;
  }
  return {};
}

}  // namespace

std::vector<SlashCommandInfo> builtin_slash_commands(std::string_view locale) {
  std::vector<SlashCommandInfo> list;
  for (std::string_view name : kBuiltins)
    list.push_back({"/" + std::string(name), translate(locale, "slash." + std::string(name))});
  return list;
}

// Answers none when the text has no front matter or lacks the key, but an empty string for a key
// without a value. Callers rely on the difference: a command file with an empty "description:"
// keeps it empty instead of falling back to its body.
std::optional<std::string> front_matter_field(std::string_view text, std::string_view key) {
  text = without_byte_order_mark(text);
  if (!text.starts_with("---")) return std::nullopt;
  std::string_view block = text.substr(3);
  const std::size_t close = block.find("\n---");
  if (close != std::string_view::npos) block = block.substr(0, close);
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = trim_whitespace(block.substr(start, end - start));
    // The colon must follow the key directly, so "name" does not match "names: x". The size test
    // comes first because it keeps the index within the line.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      std::string_view value = trim_whitespace(line.substr(key.size() + 1));
      // Double quotes go first, then single ones: "\"it's\"" gives it's, while '"x"' keeps its
      // inner double quotes.
      value = strip_quotes(strip_quotes(value, '"'), '\'');
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The commands of `folder` beneath `root` (the home or the working folder).
void scan_command_folder(const fs::path& root, const fs::path& folder,
                         std::vector<SlashCommandInfo>& list, std::set<std::string>& taken) {
  for (const fs::path& path : files::entry_paths(root, folder)) {
    if (path.extension() != ".md") continue;
    const std::string stem = path.stem().string();
    if (stem.empty() || !unicode::is_valid_utf8(stem)) continue;
    std::string name = "/" + stem;
    // The name is claimed before the file is read, so a duplicate costs no read and leaves the
    // earlier entry as it was.
    if (!taken.insert(name).second) continue;
    const std::string text = text_or_empty(root, path);
    std::optional<std::string> description = front_matter_field(text, "description");
    list.push_back({std::move(name), description ? *description : description_from_body(text)});
  }
}

std::vector<SlashCommandInfo> list_slash_commands(std::string_view locale,
                                                  const std::optional<std::string>& cwd) {
  std::vector<SlashCommandInfo> list = builtin_slash_commands(locale);
  std::set<std::string> taken;
  for (const SlashCommandInfo& c : list) taken.insert(c.name);

  if (std::optional<fs::path> home = profile_dir()) {
    scan_command_folder(*home, *home / ".claude" / "commands", list, taken);
    for (const fs::path& folder : files::entry_paths(*home, *home / ".claude" / "skills")) {
      const fs::path skill = folder / "SKILL.md";
      std::error_code exists_ec;
      // Skips entries without a SKILL.md, including plain files, as well as those where the check
      // fails.
      if (!fs::exists(skill, exists_ec)) continue;
      const std::string text = text_or_empty(*home, skill);
      std::optional<std::string> own = front_matter_field(text, "name");
      // The front matter name wins over the folder name. A folder name with invalid UTF-8 is
      // converted here, whereas a command file with such a name is skipped.
      std::string name = "/" + (own ? *own : unicode::lossy_utf8(folder.filename().string()));
      if (!taken.insert(name).second) continue;
      list.push_back(
          {std::move(name), front_matter_field(text, "description").value_or(std::string())});
    }
  }
  // Comes last, so a working folder command cannot replace a built-in or home one. When the
  // working folder is the home folder, the second pass adds no duplicates.
  if (cwd && !cwd->empty())
    scan_command_folder(fs::path(*cwd), fs::path(*cwd) / ".claude" / "commands", list, taken);

  // Byte order puts upper case before lower case, so "/Zed" sorts ahead of "/add-dir".
  std::stable_sort(list.begin(), list.end(),
                   [](const SlashCommandInfo& a, const SlashCommandInfo& b) {
                     return a.name < b.name;  // std::string compares bytes as unsigned chars
                   });
  return list;
}

}  // namespace mvl
