#pragma once
// Small list-building steps whose rule several modules share: which
// documents of the knowledge map count as archived, how a fact or a
// suggestion counts as not yet decided, which words of a slug count, how a
// path splits into texts, which files of a folder are page images, and an
// object without its "error" member.
//
// Each builds a new list in one pass, in input order unless it says
// otherwise, and never changes its input or fails. Lists of pointers refer to
// the caller's elements: they are valid while the caller's list lives and is
// not changed. Any thread.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "workspace/paths.h"

namespace mvl {

// ---------------------------------------------------------------------------
// Documents of the knowledge map

// One object row of a project's index (`files`): its path relative to the
// project, its document kind, and the optional `state` and `resource`.
struct DocumentRow {
  std::string rel_path;
  std::string type;
  std::optional<std::string> state;
  std::optional<std::string> resource;

  bool operator==(const DocumentRow&) const = default;
};

// Rows whose `state` is absent or anything but exactly "archived"
// ("Archived" is active).
std::vector<const DocumentRow*> active_documents(const std::vector<DocumentRow>& rows);
// Rows whose `state` is exactly "archived".
std::vector<const DocumentRow*> archived_documents(const std::vector<DocumentRow>& rows);
// Rows whose `type` equals `type` exactly.
std::vector<const DocumentRow*> documents_of_type(const std::vector<const DocumentRow*>& rows,
                                                  std::string_view type);

// For each (type, label) pair of the table, in table order: "{count} {label}"
// with the number of rows of that type exactly; a count of 0 yields nothing.
std::vector<std::string> type_count_labels(
    std::span<const std::pair<std::string_view, std::string_view>> table,
    const std::vector<const DocumentRow*>& rows);

// ---------------------------------------------------------------------------
// Undecided facts and suggestions

// The statement key of a fact: the first 12 lower-case hex digits of the
// BLAKE3 digest of the statement, trimmed of white space.
std::string fact_key(std::string_view statement);

// Whether the fact (any record with a text member `statement`) has no
// decision yet: its statement key is no key of `decisions`.
template <typename Fact, typename Decision>
bool keep_if_key_not_in_set(const std::map<std::string, Decision>& decisions, const Fact& fact) {
  return decisions.empty() || !decisions.contains(fact_key(fact.statement));
}

// The facts without a decision, in input order.
template <typename Fact, typename Decision>
std::vector<const Fact*> keep_unseen_facts(const std::vector<Fact>& facts,
                                           const std::map<std::string, Decision>& decisions) {
  std::vector<const Fact*> out;
  for (const Fact& fact : facts) {
    if (keep_if_key_not_in_set(decisions, fact)) out.push_back(&fact);
  }
  return out;
}

// The numbers from `start` (included) to `end` (excluded), ascending, whose
// decimal text ("0", "12"; no sign, no leading zeros) is no key of
// `decisions`.
template <typename Decision>
std::vector<std::size_t> unseen_indices(std::size_t start, std::size_t end,
                                        const std::map<std::string, Decision>& decisions) {
  std::vector<std::size_t> out;
  for (std::size_t i = start; i < end; ++i) {
    if (!decisions.contains(std::to_string(i))) out.push_back(i);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Paths, listings, slugs and objects

// One text per component of the path: the root as "/", a leading "." as
// ".", ".." as "..", names converted lossily (see workspace/guard.h for
// the splitting rules).
std::vector<std::string> path_component_strings(const std::filesystem::path& path);

// The paths of the entries whose extension is exactly "png"; the listing is
// used up.
std::vector<std::filesystem::path> png_paths_in(FolderListing& listing);

// The pieces of `slug` split at every "-" that have more than 3 characters
// (Unicode scalar values), as a set ordered by bytes.
std::set<std::string> long_slug_words(std::string_view slug);

// Every member of a JSON object but the one named exactly "error" (members
// in name order). Anything but an object gives an empty object.
json::Value members_except_error(const json::Value& object);

}  // namespace mvl
