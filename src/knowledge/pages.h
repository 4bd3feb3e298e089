#pragma once
// Knowledge pages: the portal's answer to "collections/<id>/pages" (a
// collection's accepted documents, paragraphs under optional headings, each
// paragraph naming the cards it rests on), the local copy of the last answer
// of a collection, and the Markdown page files mirrored from it.
//
// All page files of all collections share one folder,
// <workspace>/.mervoline/pages; a file's front matter records its collection
// (`collection_id`), so collections never delete or overwrite each other's
// files, and a file without page front matter is never deleted. Beside them,
// ".collection-<id>.json" holds the collection's `LocalPages`. Every file is
// replaced whole through a hidden temporary sibling and a rename, so readers
// (commands, agents) see the old or the new file. A page file whose text
// would not change is not rewritten.
//
// The records are read strictly (core/json_record.h): a repeated key, a
// missing required key or a value of the wrong type or range fails the whole
// answer or local copy. Only the sync run writes; it runs once at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "workspace/config.h"

namespace mvl {

struct PageCollection {
  std::uint32_t id = 0;
  std::string name;

  bool operator==(const PageCollection&) const = default;
};

constexpr auto json_record(PageCollection*) {
  using R = PageCollection;
  using namespace json::fields;
  return record("PageCollection", required("id", &R::id), defaulted("name", &R::name));
}

struct PageVersionInfo {
  std::uint32_t number = 0;
  std::optional<std::string> accepted_at;
  std::optional<std::string> accepted_by;

  bool operator==(const PageVersionInfo&) const = default;
};

constexpr auto json_record(PageVersionInfo*) {
  using R = PageVersionInfo;
  using namespace json::fields;
  return record("PageVersionInfo", required("number", &R::number),
                nullable("acceptedAt", &R::accepted_at), nullable("acceptedBy", &R::accepted_by));
}

struct PageCardRef {
  std::string knowledge_id;
  std::string title;
  std::string type;

  bool operator==(const PageCardRef&) const = default;
};

constexpr auto json_record(PageCardRef*) {
  using R = PageCardRef;
  using namespace json::fields;
  return record("PageCardRef", required("knowledgeId", &R::knowledge_id),
                defaulted("title", &R::title), defaulted("type", &R::type));
}

struct PageParagraph {
  std::uint32_t index = 0;
  std::string anchor;
  std::optional<std::string> heading;
  std::string text;
  bool linking = false;
  std::vector<PageCardRef> cards;

  bool operator==(const PageParagraph&) const = default;
};

constexpr auto json_record(PageParagraph*) {
  using R = PageParagraph;
  using namespace json::fields;
  return record("PageParagraph", required("index", &R::index), required("anchor", &R::anchor),
                nullable("heading", &R::heading), defaulted("text", &R::text),
                defaulted("linking", &R::linking), defaulted("cards", &R::cards));
}

struct DesktopPage {
  std::int64_t id = 0;
  std::uint32_t number = 0;
  std::string title;
  std::string slug;
  std::string state;  // "stale" exactly marks a stale page; anything else is current
  PageVersionInfo version;
  std::vector<PageParagraph> paragraphs;
  std::string markdown;             // used only when there are no paragraphs
  std::optional<std::string> file;  // local copy only: the page file's bare name

  bool operator==(const DesktopPage&) const = default;
};

constexpr auto json_record(DesktopPage*) {
  using R = DesktopPage;
  using namespace json::fields;
  return record("DesktopPage", required("id", &R::id), required("number", &R::number),
                required("title", &R::title), defaulted("slug", &R::slug),
                defaulted("state", &R::state), defaulted("version", &R::version),
                defaulted("paragraphs", &R::paragraphs), omit_empty("markdown", &R::markdown),
                omitted("file", &R::file));
}

struct PagesResponse {
  PageCollection collection;
  std::vector<DesktopPage> pages;

  bool operator==(const PagesResponse&) const = default;
};

constexpr auto json_record(PagesResponse*) {
  using R = PagesResponse;
  using namespace json::fields;
  return record("PagesResponse", required("collection", &R::collection),
                defaulted("pages", &R::pages));
}

struct LocalPages {
  std::uint32_t collection_id = 0;
  std::string collection_name;
  std::optional<std::int64_t> team_id;
  std::uint64_t fetched_at = 0;  // Unix seconds of the fetch; 0 = unknown
  std::vector<DesktopPage> pages;

  bool operator==(const LocalPages&) const = default;
};

constexpr auto json_record(LocalPages*) {
  using R = LocalPages;
  using namespace json::fields;
  return record("LocalPages", required("collectionId", &R::collection_id),
                defaulted("collectionName", &R::collection_name), nullable("teamId", &R::team_id),
                defaulted("fetchedAt", &R::fetched_at), defaulted("pages", &R::pages));
}

// <workspace_root>/.mervoline/pages; nothing is created.
std::filesystem::path pages_dir(const AppConfig& config);

// Pages are fetched at most once in this many seconds per collection.
inline constexpr std::uint64_t kPagesRefreshSecs = 900;

// Whether the pages of a collection with this local copy are fetched at
// `now`: always without a copy or with `fetchedAt` 0; else once `now` is
// 900 s or more past `fetchedAt` (a `fetchedAt` in the future counts as now).
bool pages_fetch_due(const std::optional<LocalPages>& local, std::uint64_t now);

// The stem of a page file: the slug trimmed and lower-cased, ASCII letters
// and digits kept, Polish letters folded, every other run of characters one
// hyphen, no leading or trailing hyphen, at most 80 characters; "page-<id>"
// when nothing is left.
std::string page_stem(std::string_view slug, std::int64_t page_id);

// The whole text of a page file (front matter, title, body).
std::string page_file_text(const DesktopPage& page, std::uint32_t collection_id,
                           std::string_view collection_name);

// Writes `bytes` to ".<name>.tmp" beside `path`, then renames it over
// `path`; "bad path" when the path has no file name.
Status write_page_atomic(const std::filesystem::path& path, std::string_view bytes);

// The collection id in the front matter of a page file (one with `page_id`
// and a plain unsigned 32-bit `collection_id`); none otherwise.
std::optional<std::uint32_t> read_page_front_matter(const std::filesystem::path& path);

// The local copy of a collection in `pages_dir`; none when missing or
// unreadable in any way.
std::optional<LocalPages> load_local_pages(const std::filesystem::path& pages_dir,
                                           std::uint32_t collection_id);

struct PagesWriteCounts {
  std::uint64_t written = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t removed = 0;
};

// Mirrors one pages answer into `pages_dir`: writes the page files whose
// text changed, deletes the collection's page files the answer no longer
// yields, then writes the local copy with `team_id` and `fetched_at`. A
// failed page write returns at once (nothing removed, the old copy kept).
Result<PagesWriteCounts> write_collection_pages(const std::filesystem::path& pages_dir,
                                                std::optional<std::int64_t> team_id,
                                                const PagesResponse& answer,
                                                std::uint64_t fetched_at);

// The body of a report on one paragraph the reader saw: "Invalid:type"
// unless `kind` is "missing", "incorrect" or "outdated" (checked first);
// "Stale" unless the first page of `local` with `page_id` has `version` and a
// paragraph with both `paragraph_index` and `anchor`. A comment is trimmed
// and cut to 1000 characters; a blank one is left out.
Result<json::Value> page_feedback_body(const LocalPages& local, std::int64_t page_id,
                                       std::uint32_t version, std::uint32_t paragraph_index,
                                       std::string_view anchor, std::string_view kind,
                                       const std::optional<std::string>& comment);

}  // namespace mvl
