#pragma once
// The records of a collection's knowledge pages: the portal's pages answer
// (`PagesResponse`) and the program's copy of one collection's pages on disk
// (`LocalPages`, stored pretty as <workspace>/.mervoline/pages/
// .collection-<id>.json and written compact as a command result). Read
// strictly by the record machinery (core/json_record.h): unknown keys are
// skipped; a missing required key, a repeated key or a value of another type
// fails the whole answer with the reader's message naming the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"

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
  return record("PageVersionInfo", required("number", &R::number), nullable("acceptedAt", &R::accepted_at),
                nullable("acceptedBy", &R::accepted_by));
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
  return record("PageCardRef", required("knowledgeId", &R::knowledge_id), defaulted("title", &R::title),
                defaulted("type", &R::type));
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
  std::string state;
  PageVersionInfo version;
  std::vector<PageParagraph> paragraphs;
  std::string markdown;
  std::optional<std::string> file;  // the mirrored page file's name
  bool operator==(const DesktopPage&) const = default;
};

constexpr auto json_record(DesktopPage*) {
  using R = DesktopPage;
  using namespace json::fields;
  return record("DesktopPage", required("id", &R::id), required("number", &R::number),
                required("title", &R::title), defaulted("slug", &R::slug), defaulted("state", &R::state),
                defaulted("version", &R::version), defaulted("paragraphs", &R::paragraphs),
                defaulted("markdown", &R::markdown), nullable("file", &R::file));
}

struct PagesResponse {
  PageCollection collection;
  std::vector<DesktopPage> pages;
  bool operator==(const PagesResponse&) const = default;
};

constexpr auto json_record(PagesResponse*) {
  using R = PagesResponse;
  using namespace json::fields;
  return record("PagesResponse", required("collection", &R::collection), defaulted("pages", &R::pages));
}

struct LocalPages {
  std::uint32_t collection_id = 0;
  std::string collection_name;
  std::optional<std::int64_t> team_id;
  std::uint64_t fetched_at = 0;  // Unix seconds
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

}  // namespace mvl
