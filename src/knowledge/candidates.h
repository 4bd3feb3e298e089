#pragma once
// The knowledge that may bear on a paragraph of a document: the knowledge
// notes of the document's project and, when asked, the cards of the user's
// enabled synced collections, ranked by keyword overlap with the paragraph
// (documents/keywords.h). The margin hands the best few to the judgement
// service; the front end also looks up cards for a proposed fact this way.
//
// What it promises: nothing fails (unreadable folders, files and values
// contribute nothing); the document is never its own candidate; notes come
// before cards on equal scores. Cards are read, sorted and tokenised once and
// kept in the registered `CardCache` until the fingerprint of the enabled
// collections changes: a sync, a collection enabled, disabled, added or
// removed, or a card file edited in place (the fingerprint holds each
// collection's card count, total size and newest modification time in
// nanoseconds). Notes are read on every call. Any thread; calls may overlap.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "workspace/keywords.h"

namespace mvl {

struct KnowledgeCandidate {
  std::string id;
  std::string kind;  // "note" or "card"
  std::optional<std::string> title;
  std::string text;
  std::string source;
  std::optional<std::string> author;
  std::optional<std::string> approvedBy;
  bool governed = false;
  std::optional<std::string> date;
  std::optional<std::string> origin;
  std::optional<std::uint32_t> collectionId;
};

constexpr auto json_record(KnowledgeCandidate*) {
  using R = KnowledgeCandidate;
  using namespace json::fields;
  return record("KnowledgeCandidate", required("id", &R::id), required("kind", &R::kind),
                nullable("title", &R::title), required("text", &R::text),
                required("source", &R::source), nullable("author", &R::author),
                nullable("approvedBy", &R::approvedBy), required("governed", &R::governed),
                nullable("date", &R::date), nullable("origin", &R::origin),
                nullable("collectionId", &R::collectionId));
}

// A synced collection the user has enabled.
struct EnabledCollection {
  std::filesystem::path path;
  std::string name;  // "name" of its `.config`, else the folder's name
  std::uint32_t id = 0;
  bool operator==(const EnabledCollection&) const = default;
};

// The collections of the team folders (not hidden) of `knowledge_dir` whose
// `.config` id is one of `enabled_ids`, sorted by team folder, then name.
std::vector<EnabledCollection> list_enabled_collections(
    const std::filesystem::path& knowledge_dir, const std::vector<std::uint32_t>& enabled_ids);

// One text per collection: "<path>#<id>#<sync state time>#<folder time>#
// <card files>#<their bytes>#<newest card time>", times in nanoseconds or
// "-" when they cannot be read.
std::vector<std::string> collection_fingerprints(const std::vector<EnabledCollection>& collections);

// "%Y-%m-%d" of a value starting with a valid date, or of a positive count
// of Unix seconds (local date); none otherwise.
std::optional<std::string> date_label(std::string_view value);

// White space runs collapsed to one space, trimmed; over 600 characters cut
// to 600, trimmed at the end and given "…".
std::string display_excerpt(std::string_view text);

// The team cards as one search reads them, with their keyword tokens.
struct CardCandidates {
  std::vector<KnowledgeCandidate> cards;
  KeywordIndex tokens;  // one list per card, in the same order
};

// The process's cache of team cards (a registered state of the knowledge
// subsystem). The lock is held only to compare the fingerprint and take or
// replace the list; a reader keeps the list it took alive.
class CardCache {
 public:
  std::shared_ptr<const CardCandidates> find(const std::string& fingerprint) const;
  void store(std::string fingerprint, std::shared_ptr<const CardCandidates> cards);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> fingerprint_;
  std::shared_ptr<const CardCandidates> cards_;
};

// Where the team cards come from: the knowledge folder and the enabled ids.
struct TeamCardSource {
  std::filesystem::path knowledge_dir;
  std::vector<std::uint32_t> enabled_ids;
};

// At most `limit` candidates sharing a keyword with `text`, best first: the
// knowledge notes of the project of `document` (never the document itself),
// then, with `teams`, the cards of the enabled collections.
std::vector<KnowledgeCandidate> collect_knowledge_candidates(
    CardCache& cache, const std::filesystem::path& root, const std::filesystem::path& document,
    std::string_view text, const std::optional<TeamCardSource>& teams, std::size_t limit);

}  // namespace mvl
