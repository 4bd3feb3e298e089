#pragma once
// Knowledge that the user's team hands back: a curator's question about a
// fact the user shared, or a request to fix a file, stored per project in
// `.mervoline/curation-returned.json` by the project sync, with the user's
// dismissals in `.mervoline/curation-returned-dismissed.json`.
//
// What it promises: the selection shows only entries whose `relPath` is a
// safe relative path naming an existing file of the project, that are not
// dismissed, and (for facts) that are the user's own; readers never fail
// (a missing or malformed file counts as empty); every write replaces a
// whole file through a "tmp" sibling and a rename. The dismissal list is
// changed under `KnowledgeListsLock` (curation/fact_files.h), like the
// shared-by-me list. Called by the curation commands. The records and the
// writer the project sync uses are documents/returned_records.h.

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "curation/fact_files.h"
#include "documents/returned_records.h"

namespace mvl {

// One shown entry with its project.
struct ReturnedItem : ReturnedEntry {
  std::string project;
  std::string project_dir;  // paths as text, invalid UTF-8 as U+FFFD
  std::string path;

  bool operator==(const ReturnedItem&) const = default;
};

constexpr auto json_record(ReturnedItem*) {
  using R = ReturnedItem;
  using namespace json::fields;
  // The entry's own fields, as members of the item.
  constexpr auto own = [](auto ReturnedEntry::*member) {
    return static_cast<
        std::remove_reference_t<decltype(std::declval<ReturnedEntry>().*member)> R::*>(member);
  };
  return record("ReturnedItem", required("project", &R::project),
                required("project_dir", &R::project_dir), required("path", &R::path),
                required("kind", own(&R::kind)), required("relPath", own(&R::rel_path)),
                required("reason", own(&R::reason)), required("at", own(&R::at)),
                nullable("by", own(&R::by)), nullable("statement", own(&R::statement)),
                nullable("card", own(&R::card)));
}

// Not empty, not absolute, no "\", no empty or ".." segment.
bool is_safe_rel_path(std::string_view rel_path);

// The entries of a list that are shown, in order (see the header comment).
std::vector<ReturnedEntry> visible_returned_entries(const std::vector<ReturnedEntry>& entries,
                                                    const std::filesystem::path& project_dir,
                                                    const std::vector<std::string>& dismissed,
                                                    const std::vector<std::string>& shared,
                                                    const std::vector<std::string>& aliases);

std::vector<ReturnedItem> project_returned_items(std::string_view project,
                                                 const std::filesystem::path& project_dir,
                                                 const std::vector<std::string>& aliases);
// Every active project's items, newest `at` first (stable).
std::vector<ReturnedItem> collect_returned_items(const std::filesystem::path& workspace,
                                                 const std::vector<std::string>& aliases);

std::vector<std::string> read_dismissed_returned(const std::filesystem::path& project_dir);
// Adds "<kind>|<relPath>|<at>" unless present; rewrites the list either way.
Status dismiss_returned_entry(KnowledgeListsLock& lists, const std::filesystem::path& project_dir,
                              std::string_view kind, std::string_view rel_path,
                              std::string_view at);

// "Popraw <relPath> — kurator: <reason on one line, without backticks and
// link brackets, at most 140 characters>".
std::string returned_task_text(const ReturnedEntry& entry);

// Takes a shared fact (`knowledge/<name>.md`) back into the private folder
// as "visibility: private" without its `shared_at` lines, under its own name
// or "<stem>-<n>.md" when taken. The new file's path. "not_fact_file",
// "bad_file_path", I/O errors.
Result<std::filesystem::path> unshare_knowledge_file(const std::filesystem::path& project_dir,
                                                     std::string_view rel_path);

}  // namespace mvl
