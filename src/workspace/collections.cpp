/*
 * Single-pass filters and converters over document rows, paths, slugs and JSON objects. The row
 * helpers chain: the archived or active split turns the caller's rows into pointers, which can
 * then be narrowed by type and counted into labels. The rest are independent of each other and
 * keep no state between calls.
 */
#include "workspace/collections.h"

#include "core/hash.h"
#include "core/text.h"
#include "core/unicode.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

std::vector<const DocumentRow*> active_documents(const std::vector<DocumentRow>& rows) {
  std::vector<const DocumentRow*> out;
  for (const auto& row : rows) {
    // An unset state compares unequal to the text, so a row without one is active.
    // archived_documents uses the exact opposite test, which puts each row in one of the two lists
    // and not in both.
    if (row.state != "archived") out.push_back(&row);
  }
  return out;
}

std::vector<const DocumentRow*> archived_documents(const std::vector<DocumentRow>& rows) {
  std::vector<const DocumentRow*> out;
  for (const auto& row : rows) {
    if (row.state == "archived") out.push_back(&row);
  }
  return out;
}

std::vector<const DocumentRow*> documents_of_type(const std::vector<const DocumentRow*>& rows,
                                                  std::string_view type) {
  std::vector<const DocumentRow*> out;
  for (const DocumentRow* row : rows) {
    if (row->type == type) out.push_back(row);
  }
  return out;
}

std::vector<std::string> type_count_labels(
    std::span<const std::pair<std::string_view, std::string_view>> table,
    const std::vector<const DocumentRow*>& rows) {
  std::vector<std::string> out;
  // The rows are scanned once per table pair, so a row whose type the table lacks is counted
  // nowhere.
  for (const auto& [type, label] : table) {
    std::size_t count = 0;
    for (const DocumentRow* row : rows) {
      if (row->type == type) ++count;
    }
    if (count > 0) out.push_back(std::to_string(count) + " " + std::string(label));
  }
  return out;
}

std::string fact_key(std::string_view statement) {
  // Stored decisions are looked up by this key, so changing the trimming, the digest or the length
  // of 12 would make decided facts count as undecided.
  return blake3_hex(trim_whitespace(statement)).substr(0, 12);
}

std::vector<std::string> path_component_strings(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& component : path_components(path)) {
    out.push_back(unicode::lossy_utf8(component));
  }
  return out;
}

std::vector<fs::path> png_paths_in(FolderListing& listing) {
  std::vector<fs::path> out;
  while (auto path = next_png_path(listing)) out.push_back(std::move(*path));
  return out;
}

std::set<std::string> long_slug_words(std::string_view slug) {
  std::set<std::string> words;
  std::size_t start = 0;
  // "fix-the-login-page" splits into fix, the, login and page, and the set keeps login and page.
  // The last piece has no dash after it, so it is examined before the loop ends. Empty pieces, as
  // between two dashes, have 0 characters and drop out.
  while (true) {
    const auto dash = slug.find('-', start);
    const auto piece =
        slug.substr(start, dash == std::string_view::npos ? slug.npos : dash - start);
    if (unicode::char_count(piece) > 3) words.emplace(piece);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return words;
}

json::Value members_except_error(const json::Value& object) {
  json::Value out = json::Value::object();
  if (!object.is_object()) return out;
  for (const auto& [name, value] : object.items()) {
    if (name != "error") out[name] = value;
  }
  return out;
}

}  // namespace mvl
