/*
 * Chooses the loader for a model description and holds what the models share: a cache from piece
 * to ids in the caller's scratch, and the vocabulary reader. A model has to call cache_lookup
 * before cache_store, since only the lookup checks and sets the owner of the cache.
 */
#include "embed/token_models.h"

#include <fmt/format.h>

namespace mvl::embed {

Result<std::unique_ptr<TokenModel>> load_token_model(const Json& desc) {
  if (!desc.is_object()) return Error{"model: not an object"};
  MVL_ASSIGN_OR_RETURN(auto type, json_string(desc, "type", "model"));
  if (type == "WordPiece") return load_wordpiece(desc);
  if (type == "Unigram") return load_unigram(desc);
  if (type == "BPE") return load_bpe(desc);
  return Error{fmt::format("unknown model type `{}`", type)};
}

std::unique_ptr<TokenModel> model_from_cache_state(std::string_view state) {
  return unigram_from_cache_state(state);
}

bool cache_lookup(ModelScratch& s, const void* owner, std::string_view piece,
                  std::vector<std::uint32_t>& ids) {
  // Ids of one model mean nothing to another, so a new owner empties the cache first.
  if (s.cache_owner != owner) {
    s.cache.clear();
    s.cache_owner = owner;
    return false;
  }
  if (piece.size() > kCachedPieceBytes) return false;
  const auto it = s.cache.find(piece);
  if (it == s.cache.end()) return false;
  ids.insert(ids.end(), it->second.begin(), it->second.end());
  return true;
}

void cache_store(ModelScratch& s, std::string_view piece, const std::uint32_t* ids,
                 std::size_t count) {
  if (piece.size() > kCachedPieceBytes) return;
  // A full cache is dropped whole, which bounds memory without tracking the age of entries.
  if (s.cache.size() >= kCacheEntries) s.cache.clear();
  s.cache.emplace(std::string(piece), std::vector<std::uint32_t>(ids, ids + count));
}

Status read_vocab_object(const Json& desc, std::string_view where, VocabMap& vocab,
                         std::size_t& bound) {
  MVL_ASSIGN_OR_RETURN(auto field, json_field(desc, "vocab", where));
  const Json& object = *field;
  if (!object.is_object()) return Error{fmt::format("{}: field `vocab` is not a map", where)};
  vocab.reserve(object.size());
  for (const auto& [token, id] : object.items()) {
    // kNoToken marks absence, so it cannot be an id itself.
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() >= kNoToken)
      return Error{fmt::format("{}: the id of `{}` is not a token id", where, token)};
    const auto v = static_cast<std::uint32_t>(id.get<std::uint64_t>());
    vocab.assign(token, v);
    // The sum is made in size_t, not in 32 bits; `bound` only grows from the caller's value.
    if (v + std::size_t{1} > bound) bound = v + std::size_t{1};
  }
  return ok_status();
}

}  // namespace mvl::embed
