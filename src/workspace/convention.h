#pragma once
// Conventions of a project folder: the front matter block of Markdown files,
// the project status vocabulary and the document kinds.
//
// A Markdown file may open with a front matter block, a few `key: value`
// lines between two `---` lines. This module is the one reader of that block
// for the whole program. It is no YAML parser: it knows flat `key: value`
// lines, inline lists in square brackets and lists of `- item` lines under a
// key with an empty value; indentation is ignored (nested mappings come out
// flattened) and multi-line strings are not supported.
//
// White space means Unicode White_Space, "trim" removes it at both ends,
// lower-casing is full Unicode case mapping.
//
// Everything here is a pure function of its text, except
// `folder_is_archived_project`, which reads one file. Nothing reports an
// error: malformed input simply has no front matter, or lines that match no
// rule are skipped. All functions are reentrant and may run on any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// The parsed front matter block. Both maps are ordered by the bytes of their
// keys, not by the order of the file. Keys are kept as written (trimmed):
// case-sensitive, possibly with spaces, possibly empty. One key may stand in
// both maps; a key written with an empty value and no items under it stands
// in neither.
struct FrontMatter {
  std::map<std::string, std::string> scalars;
  std::map<std::string, std::vector<std::string>> lists;

  bool operator==(const FrontMatter&) const = default;
};

// The block at the very start of `text`, or none when the text does not
// open with "---" LF (or "---" CR LF) and has no later line beginning with
// "---" (which closes the block whatever follows the dashes). Nothing may
// precede the opening dashes. Nothing after the closing line is read, so a
// caller may pass only the head of a large file.
//
// Lines, in order:
//  - "- item" (after leading white space) appends the cleaned item to the
//    list of the current list key, also when the item comes out empty;
//    ignored when there is no current list key;
//  - "key:" with an empty value makes `key` the current list key;
//  - "key: [a, b]" stores the cleaned, non-empty items as the list of `key`
//    (replacing an earlier list) and ends the current list;
//  - "key: value" stores the cleaned value as the scalar of `key`
//    (a later line wins) and ends the current list;
//  - any other line (blank, no colon) is skipped and keeps the current list.
// Only the first colon of a line separates key and value.
std::optional<FrontMatter> parse_front_matter(std::string_view text);

// The text after the block that parse_front_matter reads: from the line
// after its closing line on (the closing line is consumed whatever follows
// its dashes). The whole text when there is no block. A view into `text`.
std::string_view front_matter_body(std::string_view text);

// The cleaning rule of one front matter value: cut at the first " #"
// (an inline comment; a "#" not preceded by a space stays), trim, remove one
// pair of surrounding double quotes, then one pair of surrounding single
// quotes, trim again. "\"'a'\"" gives "a"; "'\"a\"'" gives "\"a\"";
// "\"a # b\"" gives "\"a".
std::string parse_scalar_value(std::string_view text);

// The next item of an inline list, consuming it from `rest` (the text
// between the brackets): pieces split at every "," (commas inside quotes
// split too), each cleaned by `parse_scalar_value`, empty pieces skipped.
// None when the pieces are used up.
//   std::string_view rest = inner;
//   while (auto item = next_front_matter_list_item(rest)) ...
std::optional<std::string> next_front_matter_list_item(std::string_view& rest);

// The status of a project.
enum class ProjectStatus { Planning, Active, OnHold, Done, Archived };

// Trimmed and lower-cased: "planning", "active", "on-hold" / "onhold" /
// "on_hold", "done", "archived"; anything else (the empty text too) is none.
std::optional<ProjectStatus> parse_project_status(std::string_view text);

// The word a project status is written as: "planning", "active", "on-hold",
// "done", "archived".
std::string_view project_status_word(ProjectStatus status);

// The nine document kinds that the index knows, in this order.
inline constexpr std::string_view kDocumentKinds[] = {
    "note", "tasks", "topic", "event", "status", "source", "person", "project", "deliverable"};

// The document kind of a `type` value (trimmed, lower-cased), or none.
std::optional<std::string> normalize_doc_type(std::string_view text);

// A value written as a wiki link: trimmed; when longer than 3 bytes and
// wrapped in "[[" ... "]]", those brackets are removed and the rest trimmed.
// "[[]]" gives the empty text; one bracket pair alone is only trimmed.
std::string strip_wiki_brackets(std::string_view text);

// True exactly when `folder/_project.md` is readable UTF-8 text with a
// front matter whose scalar `status`, trimmed, is "archived" byte for byte
// (case-sensitive, unlike `parse_project_status`). Any failure gives false.
bool folder_is_archived_project(const std::filesystem::path& folder);

}  // namespace mvl
