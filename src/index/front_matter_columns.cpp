// The front-matter columns of a file's row and the chunks that still need
// a vector (ingest.h).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/unicode.h"
#include "index/ingest.h"
#include "workspace/convention.h"

namespace mvl {
namespace {

// Column readers share one exact-key lookup that copies the value out, so a missing key gives
// nullopt while a key with an empty value still counts as present. The chunk filter stands apart
// and works only from its two arguments.
std::optional<std::string> scalar(const std::map<std::string, std::string>& scalars,
                                  const char* key) {
  const auto found = scalars.find(key);
  if (found == scalars.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Empty in two cases: no "type" key, or a type that normalize_doc_type itself answers with
// nullopt; front_matter_type still gives the raw text then.
std::optional<std::string> front_matter_kind(const std::map<std::string, std::string>& scalars) {
  const auto type = scalar(scalars, "type");
  return type ? normalize_doc_type(*type) : std::nullopt;
}

std::optional<std::string> front_matter_type(const std::map<std::string, std::string>& scalars) {
  return scalar(scalars, "type");
}

std::optional<std::string> front_matter_state(const std::map<std::string, std::string>& scalars) {
  const auto state = scalar(scalars, "state");
  // The explicit optional gives both branches a common type; a plain string and nullopt have none.
  return state ? std::optional<std::string>(unicode::to_lower(*state)) : std::nullopt;
}

std::optional<std::string> front_matter_resource(
    const std::map<std::string, std::string>& scalars) {
  return scalar(scalars, "resource");
}

// The returned pointers point into `chunks`, so that vector must outlive the result and not be
// resized. Input order is kept.
std::vector<std::pair<const IdentifiedChunk*, std::string>> chunks_needing_vectors(
    const std::vector<IdentifiedChunk>& chunks, const std::set<std::string, std::less<>>& present) {
  std::vector<std::pair<const IdentifiedChunk*, std::string>> needed;
  for (const IdentifiedChunk& chunk : chunks) {
    // `present` is not updated here, so two chunks sharing an absent source_uuid are both
    // returned.
    if (present.contains(chunk.source_uuid)) continue;
    needed.emplace_back(&chunk, normalize_whitespace(chunk.chunk.text));
  }
  return needed;
}

}  // namespace mvl
