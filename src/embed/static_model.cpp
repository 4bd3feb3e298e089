/*
 * Turns texts into vectors by averaging the rows of an embedding matrix that their token ids
 * select. Loading reads the tokenizer, the configuration flag and the weights from one folder and
 * refuses combinations that do not fit together, so encoding can index rows by id. Encoding then
 * works batch by batch: texts become id lists, and each list is pooled into one vector. Scratch
 * buffers are passed in by the caller, so the const methods keep no working state in the model.
 */
#include "embed/static_model.h"

#include "core/file_read.h"
#include "os/folders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <system_error>

namespace mvl::embed {

namespace {

// A missing or null field means false, but the file itself must be readable and hold a JSON
// object.
Result<bool> read_normalize_flag(const std::filesystem::path& file) {
  auto text = read_file_bytes(file);
  if (!text) return text.error_record().prefixed("config.json: ");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text->begin(), text->end());
  } catch (const std::exception& e) {
    return Error{fmt::format("config.json: not valid JSON ({})", e.what())};
  }
  if (!doc.is_object()) return Error{"config.json: not a JSON object"};
  const auto it = doc.find("normalize");
  if (it == doc.end() || it->is_null()) return false;
  if (!it->is_boolean()) return Error{"config.json: field `normalize` is not a boolean"};
  return it->get<bool>();
}

}  // namespace

Result<StaticModel> StaticModel::load(const std::filesystem::path& folder) {
  std::error_code ec;
  // With an error code the check does not throw; a folder that cannot be examined is reported as
  // missing.
  if (!std::filesystem::is_directory(folder, ec)) return Error{"no such folder"};

  const auto data_dir = app_data_dir();
  auto tokenizer =
      data_dir ? Tokenizer::from_file_cached(folder / "tokenizer.json", *data_dir / kModelCacheDir)
               : Tokenizer::from_file(folder / "tokenizer.json");
  if (!tokenizer) return tokenizer.error_record().prefixed("tokenizer.json: ");

  MVL_ASSIGN_OR_RETURN(auto normalize, read_normalize_flag(folder / "config.json"));

  auto weights = SafetensorsFile::open(folder / "model.safetensors");
  if (!weights) return weights.error_record().prefixed("model.safetensors: ");
  // A position is kept instead of a pointer, because `weights` is moved into the model at the end.
  std::size_t index = 0;
  while (index < weights->tensors().size() && weights->tensors()[index].name != "embeddings")
    ++index;
  if (index == weights->tensors().size()) return Error{"model.safetensors: no tensor `embeddings`"};
  const TensorView& t = weights->tensors()[index];
  if (!t.is_float())
    return Error{fmt::format("model.safetensors: tensor `embeddings` has dtype {}", t.dtype_name)};
  if (t.shape.size() != 2 || t.shape[1] == 0)
    return Error{"model.safetensors: tensor `embeddings` is not a matrix with columns"};
  // Makes each id below the tokenizer's bound a valid row number. Extra rows are accepted.
  if (t.rows() < tokenizer->id_bound())
    return Error{fmt::format("model.safetensors: tensor `embeddings` has {} rows for {} token ids",
                             t.rows(), tokenizer->id_bound())};
  return StaticModel(std::move(tokenizer).value(), std::move(weights).value(), index, normalize);
}

void StaticModel::tokenize_batch(std::span<const std::string> texts, std::size_t max_tokens,
                                 TokenizerWorkspace& ws,
                                 std::vector<std::vector<std::uint32_t>>& ids) const {
  EncodeLimits limits;
  limits.skip = tokenizer_.unk_id();
  limits.max_ids = max_tokens;
  encode_batch(tokenizer_, texts, ids, ws, limits);
}

// An id that occurs twice counts twice in the mean. With `normalize_` set, rows (1, 2) and (5, 6)
// give the mean (3, 4), norm 5 and the result (0.6, 0.8). `out` needs one element per column,
// because `acc` takes its size from it and `add_row` writes every column.
void StaticModel::pool(std::span<const std::uint32_t> ids, std::span<float> out,
                       std::vector<double>& acc) const {
  const TensorView& t = embeddings();
  acc.assign(out.size(), 0.0);
  std::size_t count = 0;
  for (std::uint32_t id : ids) {
    if (id >= t.rows()) continue;  // cannot happen: checked against the vocabulary at load
    add_row(t, id, acc);
    ++count;
  }
  // Without a single row there is no mean; zeros are returned instead of dividing by 0.
  if (count == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  double norm = 0;
  for (double& v : acc) {
    v /= static_cast<double>(count);
    norm += v * v;
  }
  norm = std::sqrt(norm);
  // A mean of all zeros has no direction, so it is left unscaled instead of being divided by a
  // norm of 0.
  const double scale = normalize_ && norm > 0 ? 1.0 / norm : 1.0;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(acc[i] * scale);
}

std::vector<std::vector<float>> StaticModel::encode(const std::vector<std::string>& texts,
                                                    std::size_t max_tokens,
                                                    std::size_t batch_size) const {
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  // A step of 0 would keep the loop below at its first batch forever.
  if (batch_size == 0) batch_size = 1;
  TokenizerWorkspace ws;
  std::vector<std::vector<std::uint32_t>> ids;
  std::vector<double> acc;
  const std::span<const std::string> all(texts);
  // Ten texts with a batch size of 4 run as 4, 4 and 2. Vectors are appended in the order of the
  // texts, and `ws`, `ids` and `acc` are reused between batches.
  for (std::size_t start = 0; start < texts.size(); start += batch_size) {
    const auto batch = all.subspan(start, std::min(batch_size, texts.size() - start));
    tokenize_batch(batch, max_tokens, ws, ids);
    for (const auto& text_ids : ids) {
      std::vector<float>& v = out.emplace_back(dim());
      pool(text_ids, v, acc);
    }
  }
  return out;
}

}  // namespace mvl::embed
