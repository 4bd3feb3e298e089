#pragma once
// The embedder of the project index: the static embedding model
// `potion-multilingual-128M` behind the interface the index and the search
// engine use.
//
// `find_model_dir` says where the model folder is, `load_embedder` loads it
// once per process (the index worker's thread, or one run of a console
// tool). Without a model folder the callers work keyword-only.
//
// An `Embedder` turns a list of texts into one vector of `dim` 32-bit floats
// per text, in order; every vector has the same length. It holds no mutable
// state, so it may be used from any thread.

#include "core/result.h"
#include "embed/static_model.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mvl {

// The identity recorded with the vectors, whatever folder the model came from.
inline constexpr const char* kEmbedModelId = "potion-multilingual-128M";

// The model folder below a resources folder and below a development checkout.
inline constexpr const char* kEmbedModelRelDir = "resources/models/potion-multilingual-128M";

using Embedding = std::vector<float>;

// What the index and the search engine need of an embedding model.
class TextEmbedder {
 public:
  virtual ~TextEmbedder() = default;
  // One vector per text, in the order of the texts, or an error text.
  virtual Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const = 0;
  // The number of components of every vector.
  virtual std::uint64_t dim() const = 0;
  // The identity of the model the vectors belong to.
  virtual std::string model_id() const = 0;
};

// The loaded static model. Texts are cut at 512 tokens and encoded in
// batches of 1024; `embed` never fails.
class Embedder final : public TextEmbedder {
 public:
  Embedder(embed::StaticModel model, std::string model_id, std::uint64_t dim);

  // An empty list gives an empty list without touching the model.
  Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const override;
  std::uint64_t dim() const override { return dim_; }
  std::string model_id() const override { return model_id_; }

  const embed::StaticModel& model() const { return model_; }

 private:
  embed::StaticModel model_;
  std::string model_id_;
  std::uint64_t dim_;
};

inline constexpr std::size_t kEmbedMaxTokens = 512;
inline constexpr std::size_t kEmbedBatchSize = 1024;

// The model folder, first match wins: `MVL_MODEL_DIR` when it is valid UTF-8
// and names an existing folder; `resources/models/potion-multilingual-128M`
// relative to the current folder; the same path in the parent folder (the
// checkout, seen from its build folder: `build/` -> `../resources/...`).
// A file at any of these paths does not count. None otherwise.
std::optional<std::filesystem::path> find_model_dir();

// Loads the model folder and probes it with the text "probe".
// Failures: "model2vec load {folder}: {message}" and
// "model2vec probe-encode zwrócił pusty wektor".
Result<Embedder> load_embedder(const std::filesystem::path& folder);

}  // namespace mvl
