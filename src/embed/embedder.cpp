/*
 * Finds the model folder, loads the static model and serves embeddings from it with fixed token
 * and batch limits. `find_model_dir` picks a folder, `load_embedder` loads it and encodes one
 * probe text, and the resulting `Embedder` passes lists of texts on to the model.
 */
#include "embed/embedder.h"

#include "core/unicode.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

namespace mvl {

Embedder::Embedder(embed::StaticModel model, std::string model_id, std::uint64_t dim)
    : model_(std::move(model)), model_id_(std::move(model_id)), dim_(dim) {}

Result<std::vector<Embedding>> Embedder::embed(const std::vector<std::string>& texts) const {
  if (texts.empty()) return std::vector<Embedding>{};
  return model_.encode(texts, kEmbedMaxTokens, kEmbedBatchSize);
}

namespace {

bool is_folder(const std::filesystem::path& p) {
  // With an error code, a missing or unreadable path counts as no folder instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> find_model_dir() {
  // An unusable value is not an error: the search goes on with the relative paths.
  if (const char* env = std::getenv("MVL_MODEL_DIR");
      env != nullptr && unicode::is_valid_utf8(env)) {
    const std::filesystem::path dir(env);
    if (!dir.empty() && is_folder(dir)) return dir;
  }
  const std::filesystem::path in_resources(kEmbedModelRelDir);
  if (is_folder(in_resources)) return in_resources;
  const std::filesystem::path in_checkout = std::filesystem::path("..") / kEmbedModelRelDir;
  if (is_folder(in_checkout)) return in_checkout;
  return std::nullopt;
}

Result<Embedder> load_embedder(const std::filesystem::path& folder) {
  auto model = embed::StaticModel::load(folder);
  if (!model)
    return model.error_record().prefixed(fmt::format("model2vec load {}: ", folder.string()));
  const auto probe = model->encode({"probe"}, kEmbedMaxTokens, kEmbedBatchSize);
  if (probe.empty() || probe.front().empty())
    return Error{"model2vec probe-encode zwrócił pusty wektor"};
  // The dimension is measured on the probe vector, which is why an empty one must fail the load.
  const std::uint64_t dim = probe.front().size();
  return Embedder(std::move(model).value(), kEmbedModelId, dim);
}

}  // namespace mvl
