#pragma once
// The models of a tokenizer file: they turn one piece (a pre-tokenized,
// normalised, valid UTF-8 text) into token ids.
//
//   WordPiece  greedy longest match from the left; a continuation carries
//              `continuing_subword_prefix` ("##"); a word longer than
//              `max_input_chars_per_word` characters, or one that cannot be
//              covered, is the unknown token
//   Unigram    the most probable segmentation over the scored vocabulary
//              (Viterbi); a character no piece covers is unknown (scored
//              10 below the lowest score), runs of unknowns are fused into
//              one, and with `byte_fallback` an unknown text becomes its
//              <0xXX> byte tokens when all exist
//   BPE        the characters of the piece (with `continuing_subword_prefix`
//              and `end_of_word_suffix`), unknown ones as <0xXX> bytes
//              (`byte_fallback`) or the unknown token (fused with
//              `fuse_unk`), then the merges applied lowest rank first,
//              leftmost first among equal ranks; `ignore_merges` takes a
//              whole piece found in the vocabulary as it is. `dropout` is
//              not applied: encoding is deterministic.
//
// Any other type is a load error that names it. Models are immutable after
// loading; per-thread buffers and caches live in `ModelScratch`.

#include "core/result.h"
#include "embed/json_fields.h"
#include "embed/state_bytes.h"
#include "embed/vocab_map.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mvl::embed {

// Buffers reused from piece to piece, and a cache of recent pieces.
struct ModelScratch {
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
      return static_cast<std::size_t>(hash_bytes(s));
    }
  };
  std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>> cache;
  const void* cache_owner = nullptr;

  std::string text;
  std::vector<std::uint32_t> ids;
  // Unigram
  std::vector<double> best_score;
  std::vector<std::uint32_t> best_start, best_id;
  std::vector<std::uint32_t> path;
  // BPE
  struct Symbol {
    std::uint32_t id;
    std::int32_t prev, next;
    std::uint32_t len;
  };
  std::vector<Symbol> symbols;
  struct Merge {
    std::uint32_t rank, pos, new_id;
  };
  std::vector<Merge> heap;
};

class TokenModel {
 public:
  virtual ~TokenModel() = default;
  // Appends the ids of `piece` to `ids`.
  virtual void tokenize(std::string_view piece, std::vector<std::uint32_t>& ids,
                        ModelScratch& scratch) const = 0;
  // The id of the unknown token, or kNoToken.
  virtual std::uint32_t unk_id() const = 0;
  // The id of a vocabulary entry, or kNoToken.
  virtual std::uint32_t token_id(std::string_view token) const = 0;
  // One more than the largest id.
  virtual std::size_t id_bound() const = 0;
  // The loaded state as bytes for the tokenizer cache, or "" for a model
  // that is quick to load from its JSON and is not cached.
  virtual std::string cache_state() const { return {}; }
};

// `desc` is the "model" member of a tokenizer file.
Result<std::unique_ptr<TokenModel>> load_token_model(const Json& desc);

Result<std::unique_ptr<TokenModel>> load_wordpiece(const Json& desc);
Result<std::unique_ptr<TokenModel>> load_unigram(const Json& desc);
Result<std::unique_ptr<TokenModel>> load_bpe(const Json& desc);

// A model from the bytes of `cache_state`, or null when they are not a
// whole, consistent state (a cache to ignore).
std::unique_ptr<TokenModel> model_from_cache_state(std::string_view state);
std::unique_ptr<TokenModel> unigram_from_cache_state(std::string_view state);

// Pieces longer than this (in bytes) are not cached.
inline constexpr std::size_t kCachedPieceBytes = 64;
inline constexpr std::size_t kCacheEntries = 20000;

// Looks `piece` up in the scratch cache of `owner`; true when found (the ids
// are appended).
bool cache_lookup(ModelScratch& s, const void* owner, std::string_view piece,
                  std::vector<std::uint32_t>& ids);
void cache_store(ModelScratch& s, std::string_view piece, const std::uint32_t* ids,
                 std::size_t count);

// Reads the `vocab` object (piece -> id) of a model description into
// `vocab`; `bound` becomes one more than the largest id. Errors name `where`.
Status read_vocab_object(const Json& desc, std::string_view where, VocabMap& vocab,
                         std::size_t& bound);

// The ids of the 256 byte tokens "<0x00>".."<0xFF>" (kNoToken where absent).
template <typename Lookup>
std::vector<std::uint32_t> byte_token_ids(Lookup lookup) {
  std::vector<std::uint32_t> out(256);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const char name[] = {'<', '0', 'x', kHex[b >> 4], kHex[b & 15], '>'};
    out[static_cast<std::size_t>(b)] = lookup(std::string_view(name, sizeof name));
  }
  return out;
}

}  // namespace mvl::embed
