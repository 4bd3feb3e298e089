#pragma once
// The static embedding model (a model2vec folder) and its encoder.
//
// The folder holds
//   tokenizer.json     the tokenizer (tokenizer.h), read through the
//                      tokenizer cache in the folder kModelCacheDir of the
//                      application data folder when there is one
//   model.safetensors  the tensor "embeddings": one row per token id, of
//                      F32, F16, BF16 or F64 (memory-mapped, safetensors.h)
//   config.json        "normalize": whether vectors are L2-normalised
//                      (absent: no)
//
// A text's vector is the mean of the rows of its tokens, where the unknown
// token is left out (it carries no meaning) and only the first `max_tokens`
// remaining tokens count; a text without tokens gives the zero vector.
// With "normalize" the mean is scaled to length 1 (the zero vector stays
// zero). Texts are taken in batches; the batch size bounds the memory held
// for token ids at once.
//
// A loaded model is immutable; `encode` may run on several threads at once.

#include "core/result.h"
#include "embed/safetensors.h"
#include "embed/tokenizer.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace mvl::embed {

inline constexpr const char* kModelCacheDir = "model-cache";

class StaticModel {
 public:
  // Errors name the failing component, e.g. "tokenizer.json: unknown
  // normalizer type `Nmt`" or "model.safetensors: no tensor `embeddings`".
  static Result<StaticModel> load(const std::filesystem::path& folder);

  std::size_t dim() const { return embeddings().cols(); }
  bool normalize() const { return normalize_; }
  const Tokenizer& tokenizer() const { return tokenizer_; }
  const TensorView& embeddings() const { return weights_.tensors()[embeddings_index_]; }

  // One vector of dim() floats per text, in order.
  std::vector<std::vector<float>> encode(const std::vector<std::string>& texts,
                                         std::size_t max_tokens, std::size_t batch_size) const;

  // The token ids that count for each text (unknown left out, at most
  // `max_tokens`), as `encode` uses them.
  void tokenize_batch(std::span<const std::string> texts, std::size_t max_tokens,
                      TokenizerWorkspace& ws, std::vector<std::vector<std::uint32_t>>& ids) const;

  // The vector of one text's token ids; `acc` is a reusable buffer.
  void pool(std::span<const std::uint32_t> ids, std::span<float> out,
            std::vector<double>& acc) const;

 private:
  StaticModel(Tokenizer tokenizer, SafetensorsFile weights, std::size_t embeddings_index,
              bool normalize)
      : tokenizer_(std::move(tokenizer)),
        weights_(std::move(weights)),
        embeddings_index_(embeddings_index),
        normalize_(normalize) {}

  Tokenizer tokenizer_;
  SafetensorsFile weights_;
  std::size_t embeddings_index_;
  bool normalize_;
};

}  // namespace mvl::embed
