#pragma once
// The records of the knowledge sync, as the portal sends them: the sync
// manifest (teams with their collections), one page of a collection's cards,
// and a collection's source documents. Plain values, read strictly by the
// record machinery (core/json_record.h): a repeated key, a value of another
// type, an integer with a fraction, an exponent or outside its range fails
// the whole answer; unknown keys are skipped; a record may also come as an
// array of its values in field order.
//
// The manifest and card pages reach callers as "error decoding response
// body" when they do not read; the sources list keeps the reader's message.
// The front end receives teams and collections in the form of
// `manifest_to_value` (keys in name order, `lastModified` always present).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// The text every undecodable manifest or card page turns into.
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

struct CollectionInfo {
  std::uint32_t id = 0;
  std::string name;
  std::string callback_id;
  std::uint32_t card_count = 0;
  std::optional<std::string> last_modified;
  std::string status;
};

constexpr auto json_record(CollectionInfo*) {
  using R = CollectionInfo;
  using namespace json::fields;
  return record("CollectionInfo", required("id", &R::id), required("name", &R::name),
                required("callbackId", &R::callback_id), defaulted("cardCount", &R::card_count),
                nullable("lastModified", &R::last_modified), defaulted("status", &R::status));
}

struct TeamWithCollections {
  std::uint32_t id = 0;
  std::string name;
  std::string slug;
  std::vector<CollectionInfo> collections;
};

constexpr auto json_record(TeamWithCollections*) {
  using R = TeamWithCollections;
  using namespace json::fields;
  return record("TeamWithCollections", required("id", &R::id), required("name", &R::name),
                required("slug", &R::slug), required("collections", &R::collections));
}

struct ManifestResponse {
  std::vector<TeamWithCollections> teams;
};

constexpr auto json_record(ManifestResponse*) {
  using R = ManifestResponse;
  using namespace json::fields;
  return record("ManifestResponse", required("teams", &R::teams));
}

struct Entity {
  std::string name;
  std::string type;
};

constexpr auto json_record(Entity*) {
  using R = Entity;
  using namespace json::fields;
  return record("Entity", required("name", &R::name), required("type", &R::type));
}

struct Card {
  std::string knowledge_id;
  std::string title;
  std::string knowledge_type;
  std::string statement;
  double importance_score = 0;
  double confidence_score = 0;
  bool governed = false;
  std::optional<std::vector<Entity>> entities;
  std::optional<std::vector<std::string>> queryable_as;
  std::optional<std::string> section_context;
  std::optional<std::vector<std::string>> source_documents;
  std::optional<std::vector<std::int32_t>> page_numbers;
  std::string updated_at;
  std::string created_at;
};

constexpr auto json_record(Card*) {
  using R = Card;
  using namespace json::fields;
  return record(
      "Card", required("knowledgeId", &R::knowledge_id), required("title", &R::title),
      required("knowledgeType", &R::knowledge_type), required("statement", &R::statement),
      required("importanceScore", &R::importance_score),
      required("confidenceScore", &R::confidence_score), required("governed", &R::governed),
      nullable("entities", &R::entities), nullable("queryableAs", &R::queryable_as),
      nullable("sectionContext", &R::section_context),
      nullable("sourceDocuments", &R::source_documents), nullable("pageNumbers", &R::page_numbers),
      required("updatedAt", &R::updated_at), required("createdAt", &R::created_at));
}

struct Pagination {
  std::uint32_t page = 0;
  std::uint32_t limit = 0;
  std::uint32_t total_count = 0;
  bool has_next_page = false;
};

constexpr auto json_record(Pagination*) {
  using R = Pagination;
  using namespace json::fields;
  return record("Pagination", required("page", &R::page), required("limit", &R::limit),
                required("totalCount", &R::total_count),
                required("hasNextPage", &R::has_next_page));
}

struct CardsResponse {
  CollectionInfo collection;
  std::vector<Card> cards;
  Pagination pagination;
};

constexpr auto json_record(CardsResponse*) {
  using R = CardsResponse;
  using namespace json::fields;
  return record("CardsResponse", required("collection", &R::collection),
                required("cards", &R::cards), required("pagination", &R::pagination));
}

struct SourceFile {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::string> content;
  std::optional<std::string> document_type;
  std::optional<std::string> uploaded_at;
};

constexpr auto json_record(SourceFile*) {
  using R = SourceFile;
  using namespace json::fields;
  return record("SourceFile", required("id", &R::id), required("name", &R::name),
                nullable("content", &R::content), nullable("documentType", &R::document_type),
                nullable("uploadedAt", &R::uploaded_at));
}

// The whole body of a manifest answer; the reader's message on failure.
Result<ManifestResponse> read_manifest(std::string_view body);

// The whole body of one page of cards; the reader's message on failure.
Result<CardsResponse> read_cards_page(std::string_view body);

// The value under "sources" of a sources answer (null when the key is
// missing or the answer is no object); the reader's message on failure.
Result<std::vector<SourceFile>> read_sources(const json::Value& answer);

// The front end's forms: a collection with exactly the keys callbackId,
// cardCount, id, lastModified (null when none), name, status; a team with
// collections, id, name, slug; the manifest as { "teams": [...] }.
json::Value collection_to_value(const CollectionInfo& collection);
json::Value team_to_value(const TeamWithCollections& team);
json::Value manifest_to_value(const ManifestResponse& manifest);

}  // namespace mvl
