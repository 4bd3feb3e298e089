#pragma once
// A tokenizer read from a HuggingFace `tokenizer.json`: added tokens, the
// normaliser chain, the pre-tokenizer chain and the model, turning a text
// into token ids. Only ids are produced (no offsets, no special tokens
// around the text, no truncation or padding settings of the file: the
// caller limits the length).
//
// The pipeline for one text:
//   1. added tokens that are matched on the raw text ("normalized": false)
//      are cut out (leftmost, longest first; single_word, lstrip and rstrip
//      as the file says);
//   2. every other part is normalised, and added tokens matched on
//      normalised text ("normalized": true) are cut out of it;
//   3. the remaining parts are pre-tokenized into pieces;
//   4. the model turns each piece into ids.
//
// Text that is not valid UTF-8 is read with U+FFFD for every ill-formed
// part. A loaded tokenizer is immutable and may be shared by threads; each
// thread passes its own `TokenizerWorkspace`.

#include "core/result.h"
#include "embed/normalizers.h"
#include "embed/pre_tokenizers.h"
#include "embed/token_models.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl::embed {

// Buffers reused from text to text (and a cache of recent pieces). One per
// thread; it may serve one tokenizer after another.
struct TokenizerWorkspace {
  std::string valid;
  std::string normalized;
  std::string first_char;
  PieceBuffer pieces;
  NormalizeScratch normalize;
  PreTokenizeScratch pre_tokenize;
  ModelScratch model;
  std::vector<std::uint32_t> piece_ids;
  struct Part {
    std::uint32_t begin, end, token;  // token = kNoToken for text
  };
  std::vector<Part> raw_parts, normalized_parts;
};

// What `encode` keeps: ids equal to `skip` are left out, and encoding stops
// after `max_ids` kept ids.
struct EncodeLimits {
  std::uint32_t skip = kNoToken;
  std::size_t max_ids = SIZE_MAX;
};

struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
  bool special = false;
};

class AddedTokenMatcher;

class Tokenizer {
 public:
  // Errors name the failing component: "unknown normalizer type `Nmt`",
  // "model BPE: missing field `merges`", ...
  static Result<Tokenizer> from_json_text(std::string_view json_text);
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  // As from_file, through a binary cache of the loaded state in `cache_dir`
  // (created when missing), named by the BLAKE3 of the file: a later load of
  // the same bytes reads the cache instead of parsing the JSON. A cache that
  // is missing, unreadable or not whole and consistent is ignored (and
  // rewritten); failing to write one only costs the next load its speed.
  // Only models that are slow to build from JSON (Unigram) are cached.
  static Result<Tokenizer> from_file_cached(const std::filesystem::path& path,
                                            const std::filesystem::path& cache_dir);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Replaces `ids` with the ids of `text`.
  void encode(std::string_view text, std::vector<std::uint32_t>& ids, TokenizerWorkspace& ws,
              const EncodeLimits& limits = {}) const;

  // The model's unknown token, or kNoToken.
  std::uint32_t unk_id() const { return model_->unk_id(); }
  // One more than the largest id of the model and the added tokens.
  std::size_t id_bound() const { return id_bound_; }
  // The id of a vocabulary entry or added token, or kNoToken.
  std::uint32_t token_id(std::string_view token) const;

 private:
  Tokenizer();
  // The tokenizer of a parsed file around its loaded model (the file's
  // "model" member is not read).
  static Result<Tokenizer> assemble(const Json& doc, std::unique_ptr<TokenModel> model);
  void encode_text_part(std::string_view text, std::uint32_t start_end,
                        std::vector<std::uint32_t>& ids, TokenizerWorkspace& ws,
                        const EncodeLimits& limits) const;
  std::uint32_t first_char_extent(std::string_view raw, std::string_view normalized,
                                  TokenizerWorkspace& ws) const;

  std::vector<AddedToken> added_;
  std::unique_ptr<AddedTokenMatcher> raw_matcher_;
  std::unique_ptr<AddedTokenMatcher> normalized_matcher_;
  NormalizerChain normalizer_;
  PreTokenizerChain pre_tokenizer_;
  std::unique_ptr<TokenModel> model_;
  std::size_t id_bound_ = 0;
};

// The first steps of loading: the parsed file, then its model.
Result<Json> parse_tokenizer_json(std::string_view json_text);
Result<std::unique_ptr<TokenModel>> load_model_of(const Json& doc);

// The ids of every text (each replaced), one workspace for the batch.
void encode_batch(const Tokenizer& tokenizer, std::span<const std::string> texts,
                  std::vector<std::vector<std::uint32_t>>& ids, TokenizerWorkspace& ws,
                  const EncodeLimits& limits = {});

}  // namespace mvl::embed
