/*
 * Finds the front matter at the head of a Markdown text, turns its lines into scalars and lists,
 * and maps single values to the known statuses and document kinds. front_matter_block alone
 * decides where the block ends; parse_front_matter and front_matter_body both go through it, so
 * they agree on the border. Values are cleaned by parse_scalar_value before they are stored.
 * folder_is_archived_project applies the same parser to a project file on disk.
 */
#include "workspace/convention.h"

#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"

namespace mvl {

using unicode::to_lower;

namespace {}  // namespace

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The block between the opening and the closing line, or none.
std::optional<std::string_view> front_matter_block(std::string_view text) {
  text = without_byte_order_mark(text);
  if (text.size() < 4) return std::nullopt;
  std::string_view rest;
  if (starts_with(text, "---\n")) {
    rest = text.substr(4);
  } else if (text.size() == 4 || !starts_with(text, "---\r\n")) {
    return std::nullopt;
  } else {
    rest = text.substr(5);
  }
  // The search starts at the first byte of the rest, so the closing line can
  // never directly follow the opening one.
  const auto close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  // The LF before the closing dashes is left out. In a CR LF file the last line keeps its CR,
  // which the trimming in parse_front_matter removes.
  return rest.substr(0, close);
}

}  // namespace

std::optional<FrontMatter> parse_front_matter(std::string_view text) {
  const auto block = front_matter_block(text);
  if (!block) return std::nullopt;

  FrontMatter fm;
  // The key that receives the "- item" lines that follow. Its list is created by the first item,
  // so a key with nothing under it leaves no entry.
  std::optional<std::string> list_key;
  for (const auto line : split_lines(*block)) {
    const auto right = trim_end_whitespace(line);
    const auto trimmed = trim_start_whitespace(right);

    // Items are tested before the colon, so "- a: b" is the item "a: b" and not a key.
    if (trimmed.size() >= 2 && starts_with(trimmed, "- ")) {
      if (list_key) fm.lists[*list_key].push_back(parse_scalar_value(trimmed.substr(2)));
      continue;
    }

    const auto colon = right.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(trim_whitespace(right.substr(0, colon)));
    const auto value = trim_whitespace(right.substr(colon + 1));

    if (value.empty()) {
      list_key = std::move(key);
    } else if (value.size() >= 2 && starts_with(value, "[") && ends_with(value, "]")) {
      std::vector<std::string> items;
      auto inner = value.substr(1, value.size() - 2);
      while (auto item = next_front_matter_list_item(inner)) items.push_back(std::move(*item));
      // Assigned even when no item was left: "key: []" stores an empty list, while "key:" alone
      // stores nothing.
      fm.lists[key] = std::move(items);
      list_key.reset();
    } else {
      fm.scalars[key] = parse_scalar_value(value);
      list_key.reset();
    }
  }
  return fm;
}

std::string_view front_matter_body(std::string_view text) {
  // The block is a view into `text`, so the pointer difference below also counts a byte order mark
  // that was skipped.
  const auto block = front_matter_block(text);
  if (!block) return text;
  // The closing line starts right after the block's last byte and its LF.
  const std::size_t closing =
      static_cast<std::size_t>(block->data() - text.data()) + block->size() + 1;
  // For "---\na: b\n---\nBody" the block starts at 4 and has 4 bytes, so the closing line starts
  // at 9, its LF is at 12 and the body at 13.
  const std::size_t end = text.find('\n', closing);
  return end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
}

std::string parse_scalar_value(std::string_view text) {
  auto value = text;
  const auto comment = value.find(" #");
  if (comment != std::string_view::npos) value = value.substr(0, comment);
  value = trim_whitespace(value);
  // A lone quote is both the first and the last byte; the size test keeps it as text.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(trim_whitespace(value));
}

std::optional<std::string> next_front_matter_list_item(std::string_view& rest) {
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto piece = rest.substr(0, comma);
    // The last piece must empty `rest`, or the loop would read it again. From "a, , b" the calls
    // give "a", then skip the blank piece and give "b".
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto item = parse_scalar_value(piece);
    if (!item.empty()) return item;
  }
  return std::nullopt;
}

std::optional<ProjectStatus> parse_project_status(std::string_view text) {
  const auto word = to_lower(trim_whitespace(text));
  if (word == "planning") return ProjectStatus::Planning;
  if (word == "active") return ProjectStatus::Active;
  // Three spellings are read, but project_status_word writes only the first, so a status that is
  // read and written back comes out as "on-hold".
  if (word == "on-hold" || word == "onhold" || word == "on_hold") return ProjectStatus::OnHold;
  if (word == "done") return ProjectStatus::Done;
  if (word == "archived") return ProjectStatus::Archived;
  return std::nullopt;
}

std::string_view project_status_word(ProjectStatus status) {
  switch (status) {
    case ProjectStatus::Planning:
      return "planning";
    case ProjectStatus::Active:
      return "active";
    case ProjectStatus::OnHold:
      return "on-hold";
    case ProjectStatus::Done:
      return "done";
    case ProjectStatus::Archived:
      return "archived";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status lacks its case.
  return "planning";
}

std::optional<std::string> normalize_doc_type(std::string_view text) {
  auto kind = to_lower(trim_whitespace(text));
  for (const auto known : kDocumentKinds) {
    if (kind == known) return kind;
  }
  return std::nullopt;
}

std::string strip_wiki_brackets(std::string_view text) {
  auto value = trim_whitespace(text);
  // One layer of brackets is removed and the inside is not split: "[[a|b]]" gives "a|b".
  if (value.size() > 3 && starts_with(value, "[[") && ends_with(value, "]]")) {
    value = trim_whitespace(value.substr(2, value.size() - 4));
  }
  return std::string(value);
}

bool folder_is_archived_project(const std::filesystem::path& folder) {
  const auto content = files::read_text(folder, folder / "_project.md");
  if (!content) return false;
  const auto fm = parse_front_matter(*content);
  if (!fm) return false;
  const auto status = fm->scalars.find("status");
  // The parser has already removed quotes and an inline comment, so a line such as `status:
  // "archived" # old` matches too.
  return status != fm->scalars.end() && trim_whitespace(status->second) == "archived";
}

}  // namespace mvl
