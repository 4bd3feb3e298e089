#pragma once
// Knowledge the team hands back, as the portal sends it in a project's sync
// answer, and its copy in the project's `.mervoline/curation-returned.json`.
// The project sync writes the file; the curation reads and shows it
// (curation/returned.h). Plain records; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// One return as the portal sends it.
struct ReturnedEntry {
  std::string kind;  // "fact", or any other kind: a request to fix the file
  std::string rel_path;
  std::string reason;
  std::string at;
  std::optional<std::string> by;
  std::optional<std::string> statement;
  std::optional<std::string> card;

  bool operator==(const ReturnedEntry&) const = default;
};

constexpr auto json_record(ReturnedEntry*) {
  using R = ReturnedEntry;
  using namespace json::fields;
  return record("ReturnedEntry", required("kind", &R::kind), required("relPath", &R::rel_path),
                required("reason", &R::reason), required("at", &R::at), nullable("by", &R::by),
                nullable("statement", &R::statement), nullable("card", &R::card));
}

// The `curation` member of a project's sync answer.
struct CurationReturn {
  std::vector<ReturnedEntry> returned;
};

constexpr auto json_record(CurationReturn*) {
  using R = CurationReturn;
  using namespace json::fields;
  return record("CurationReturn", defaulted("returned", &R::returned));
}

// `<project>/.mervoline/curation-returned.json`.
std::filesystem::path curation_returned_path(const std::filesystem::path& project_dir);

// Mirrors the portal's latest returns: a non-empty list replaces the file
// (pretty), an empty one deletes it.
Status save_curation_returned(const std::filesystem::path& project_dir,
                              const std::vector<ReturnedEntry>& entries);

}  // namespace mvl
