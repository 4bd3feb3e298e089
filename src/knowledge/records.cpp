/*
 * Reads portal JSON into the sync's typed records and writes teams and collections back as JSON
 * for the front end, each level of the output built from the one below it; checking the fields is
 * left to the json reader.
 */
#include "knowledge/records.h"

namespace mvl {

Result<ManifestResponse> read_manifest(std::string_view body) {
  return json::read_text<ManifestResponse>(body);
}

Result<CardsResponse> read_cards_page(std::string_view body) {
  return json::read_text<CardsResponse>(body);
}

Result<std::vector<SourceFile>> read_sources(const json::Value& answer) {
  // Starts as null, so a missing key and an answer that is no object look the same to the reader,
  // whose own rule for null then decides the result.
  json::Value sources = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("sources");
    if (it != answer.end()) sources = *it;
  }
  return json::read_value<std::vector<SourceFile>>(sources);
}

json::Value collection_to_value(const CollectionInfo& c) {
  json::Value out = json::Value::object();
  out["callbackId"] = c.callback_id;
  out["cardCount"] = c.card_count;
  out["id"] = c.id;
  out["lastModified"] = c.last_modified ? json::Value(*c.last_modified) : json::Value(nullptr);
  out["name"] = c.name;
  out["status"] = c.status;
  return out;
}

json::Value team_to_value(const TeamWithCollections& team) {
  json::Value collections = json::Value::array();
  for (const auto& c : team.collections) collections.push_back(collection_to_value(c));
  json::Value out = json::Value::object();
  out["collections"] = std::move(collections);
  out["id"] = team.id;
  out["name"] = team.name;
  out["slug"] = team.slug;
  return out;
}

json::Value manifest_to_value(const ManifestResponse& manifest) {
  json::Value teams = json::Value::array();
  for (const auto& t : manifest.teams) teams.push_back(team_to_value(t));
  json::Value out = json::Value::object();
  out["teams"] = std::move(teams);
  return out;
}

}  // namespace mvl
