// make-test-model: writes a small static embedding model folder for tests,
// in the layout of a real model2vec model:
//
//   make-test-model --tokenizer <tokenizer.json> --out <folder>
//                   [--dim N] [--dtype f32|f16] [--seed N] [--normalize true|false]
//                   [--vocab N]
//
//   tokenizer.json     a byte copy of the given tokenizer (it must load);
//                      with --vocab, the given tokenizer with its vocabulary
//                      grown to N ids by made-up pieces (below)
//   model.safetensors  the tensor "embeddings": one row per token id of the
//                      tokenizer, `dim` columns (default 16), uniform random
//                      values in [-1, 1) from the seed (default 1), F32 or F16
//   config.json        {"model_type": "model2vec", "hidden_dim": dim,
//                       "normalize": ...} (default true)
//
// --vocab N (a Unigram or WordPiece tokenizer, N at least its id count)
// appends distinct pieces made of Latin and Polish syllables, some with the
// word-start mark ("\u2581" for Unigram) or the continuation prefix (WordPiece),
// with the next free ids; the pieces already there keep their ids. Made-up
// Unigram pieces score below every piece of the given vocabulary. This
// gives a tokenizer file and matrix of a real model's size.
//
// The same arguments always give the same files. Exit code 0 on success,
// 2 for bad arguments, 1 when a file cannot be read or written.
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "embed/safetensors.h"
#include "embed/tokenizer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path tokenizer;
  fs::path out;
  std::uint64_t dim = 16;
  bool f16 = false;
  std::uint64_t seed = 1;
  bool normalize = true;
  std::optional<std::uint64_t> vocab;
};

constexpr const char* kUsage =
    "usage: make-test-model --tokenizer <tokenizer.json> --out <folder> [--dim N] [--dtype "
    "f32|f16] [--seed N] "
    "[--normalize true|false] [--vocab N]\n";

std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--tokenizer") {
      o.tokenizer = fs::path(std::string(value));
    } else if (flag == "--out") {
      o.out = fs::path(std::string(value));
    } else if (flag == "--dim") {
      auto n = parse_count(value);
      if (!n || *n == 0 || *n > 65536) return std::nullopt;
      o.dim = *n;
    } else if (flag == "--dtype") {
      if (value != "f32" && value != "f16") return std::nullopt;
      o.f16 = value == "f16";
    } else if (flag == "--seed") {
      auto n = parse_count(value);
      if (!n) return std::nullopt;
      o.seed = *n;
    } else if (flag == "--normalize") {
      if (value != "true" && value != "false") return std::nullopt;
      o.normalize = value == "true";
    } else if (flag == "--vocab") {
      auto n = parse_count(value);
      if (!n || *n == 0 || *n >= 0xFFFFFFFFULL) return std::nullopt;
      o.vocab = *n;
    } else {
      return std::nullopt;
    }
  }
  if (o.tokenizer.empty() || o.out.empty()) return std::nullopt;
  return o;
}

// SplitMix64: a small, well-mixed generator with a fixed sequence per seed.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The safetensors bytes of one matrix called "embeddings".
std::string safetensors_bytes(const Options& o, std::uint64_t rows) {
  const std::uint64_t elem = o.f16 ? 2 : 4;
  const std::uint64_t data_bytes = rows * o.dim * elem;
  std::string header =
      fmt::format(R"({{"embeddings":{{"dtype":"{}","shape":[{},{}],"data_offsets":[0,{}]}}}})",
                  o.f16 ? "F16" : "F32", rows, o.dim, data_bytes);
  while (header.size() % 8 != 0) header.push_back(' ');
  std::string out;
  out.reserve(8 + header.size() + data_bytes);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((header.size() >> (8 * i)) & 0xFF));
  out.append(header);
  std::uint64_t state = o.seed;
  for (std::uint64_t i = 0; i < rows * o.dim; ++i) {
    // 24 random bits give a float in [-1, 1) exactly.
    const float v = static_cast<float>(next_random(state) >> 40) / 8388608.0f - 1.0f;
    if (o.f16) {
      const std::uint16_t h = mvl::embed::float_to_half(v);
      out.push_back(static_cast<char>(h & 0xFF));
      out.push_back(static_cast<char>(h >> 8));
    } else {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
    }
  }
  return out;
}

// A made-up piece: one to four syllables, drawn from the state.
std::string made_up_piece(std::uint64_t& state) {
  static const char* const kSyllables[] = {
      "ka",  "ro",  "mi",  "sza", "ter", "pol", "wen",  "dy",  "gró", "le", "ści", "an",
      "bel", "cor", "dex", "fi",  "ga",  "hu",  "jo",   "ku",  "ła",  "mę", "no",  "pra",
      "ry",  "su",  "tó",  "ul",  "vi",  "zy",  "żo",   "ść",  "ne",  "ox", "qu",  "th",
      "ing", "ed",  "er",  "st",  "ch",  "ow",  "prze", "nie", "dź",  "rz", "ą",   "ę",
      "ó",   "ń",   "ć",   "ź",   "is",  "at",  "on",   "re",  "de",  "co", "ma",  "ta"};
  constexpr std::uint64_t kCount = std::size(kSyllables);
  std::string piece;
  const std::uint64_t syllables = 1 + next_random(state) % 4;
  for (std::uint64_t i = 0; i < syllables; ++i) piece += kSyllables[next_random(state) % kCount];
  return piece;
}

// The tokenizer document with its vocabulary grown to `ids` ids.
mvl::Result<std::string> grow_vocabulary(const std::string& text, std::uint64_t ids,
                                         std::uint64_t seed) try {
  nlohmann::json doc = nlohmann::json::parse(text);
  nlohmann::json& model = doc.at("model");
  const std::string type = model.value("type", "");
  std::uint64_t state = seed ^ 0x5bd1e995ULL;
  if (type == "Unigram") {
    nlohmann::json& vocab = model.at("vocab");
    if (ids < vocab.size())
      return mvl::Error{fmt::format("--vocab {} is below the {} pieces there", ids, vocab.size())};
    for (const auto& added : doc.value("added_tokens", nlohmann::json::array()))
      if (added.at("id").get<std::uint64_t>() >= vocab.size())
        return mvl::Error{"an added token has an id outside the vocabulary"};
    std::unordered_set<std::string> seen;
    double low = 0;
    for (const auto& entry : vocab) {
      seen.insert(entry.at(0).get<std::string>());
      low = std::min(low, entry.at(1).get<double>());
    }
    while (vocab.size() < ids) {
      std::string piece = (next_random(state) % 2 == 0 ? "\u2581" : "") + made_up_piece(state);
      if (!seen.insert(piece).second) continue;
      // Scores in [low - 6, low).
      const double score =
          low - 6.0 + 6.0 * static_cast<double>(next_random(state) >> 11) / 9007199254740992.0;
      vocab.push_back(nlohmann::json::array({piece, score}));
    }
  } else if (type == "WordPiece") {
    nlohmann::json& vocab = model.at("vocab");
    const std::string prefix = model.value("continuing_subword_prefix", "##");
    std::uint64_t next_id = 0;
    for (const auto& [piece, id] : vocab.items())
      next_id = std::max(next_id, id.get<std::uint64_t>() + 1);
    for (const auto& added : doc.value("added_tokens", nlohmann::json::array()))
      next_id = std::max(next_id, added.at("id").get<std::uint64_t>() + 1);
    if (ids < next_id)
      return mvl::Error{fmt::format("--vocab {} is below the {} ids there", ids, next_id)};
    while (next_id < ids) {
      std::string piece = (next_random(state) % 2 == 0 ? prefix : "") + made_up_piece(state);
      if (vocab.contains(piece)) continue;
      vocab[piece] = next_id++;
    }
  } else {
    return mvl::Error{fmt::format("--vocab needs a Unigram or WordPiece model, not `{}`", type)};
  }
  return doc.dump(1);
} catch (const std::exception& e) {
  // Not JSON, or members of an unexpected shape.
  return mvl::Error{fmt::format("cannot grow the vocabulary ({})", e.what())};
}

int fail(const std::string& message) {
  std::fputs(("make-test-model: " + message + "\n").c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = *options;
  auto text = mvl::read_file_bytes(o.tokenizer);
  if (!text) return fail(fmt::format("{}: {}", o.tokenizer.string(), text.error()));
  if (o.vocab) {
    auto grown = grow_vocabulary(*text, *o.vocab, o.seed);
    if (!grown) return fail(fmt::format("{}: {}", o.tokenizer.string(), grown.error()));
    text = std::move(grown).value();
  }
  auto tokenizer = mvl::embed::Tokenizer::from_json_text(*text);
  if (!tokenizer) return fail(fmt::format("{}: {}", o.tokenizer.string(), tokenizer.error()));
  const std::uint64_t rows = tokenizer->id_bound();

  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) return fail(fmt::format("{}: {}", o.out.string(), ec.message()));

  nlohmann::ordered_json config;
  config["model_type"] = "model2vec";
  config["architectures"] = {"StaticModel"};
  config["hidden_dim"] = o.dim;
  config["normalize"] = o.normalize;

  const std::pair<const char*, std::string> files[] = {
      {"tokenizer.json", std::move(text).value()},
      {"model.safetensors", safetensors_bytes(o, rows)},
      {"config.json", config.dump(2) + "\n"},
  };
  for (const auto& [name, bytes] : files) {
    auto written = mvl::write_atomic(o.out / name, bytes);
    if (!written) return fail(fmt::format("{}: {}", (o.out / name).string(), written.error()));
  }
  return 0;
}
