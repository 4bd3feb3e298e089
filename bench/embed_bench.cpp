// Throughput of the embedding runtime (tokenizer and static model) next to
// the reference tokenizer package, and the load time of a model of the
// real size.
//
//   embed_bench [--mb N] [--runs R] [--threads T] [--no-reference] [--no-large]
//
// The corpus: about N MB (default 3) of texts, each one to eight texts of
// the fixture corpus and the fixture training lines (English, Polish, code,
// a few other scripts), joined by spaces or line breaks, with random numbers
// and made-up words mixed in so that the pieces vary. A throughput is the
// fastest of R timed passes (default 5) after one untimed pass (the fastest,
// because other programs may share the machine); a load time is the median
// of R.
//
// 1. Tokenization, for each fixture tokenizer and for a 500,000-piece
//    Unigram tokenizer: this runtime on one thread and on T threads
//    (default: all processors; the texts are shared out, one workspace per
//    thread), and the reference package, measured inside node by
//    embed_reference_bench.js: encodeBatch in batches of 1024 limited to one
//    thread (RAYON_NUM_THREADS=1, TOKENIZERS_PARALLELISM=false), one awaited
//    encode per text, and encodeBatch on its default thread pool. The ids
//    of both sides are compared through a checksum.
// 2. Embedding: `Embedder::embed` over the corpus with models of 256
//    columns made by make-test-model.
// 3. Loading a model of the real size (500,000 x 256 F32, tokenizer of
//    500,000 pieces): this program started afresh R times with
//    --first-vector, from the start of the process to its first vector,
//    with a data folder of its own: one process without a tokenizer cache
//    (it writes one), then R that read it.
//    The files were just written, so the page cache is warm: the figures are
//    warm-cache figures (dropping the cache needs privileges).
//
// Needs make-test-model in the folder of this program, node on the PATH and
// tools/npm/node_modules/tokenizers of the checkout (without them, or with
// --no-reference, the reference columns are left out).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "embed/embedder.h"
#include "embed/safetensors.h"
#include "embed/tokenizer.h"
#include "os/child.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "os/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mvl::embed::Tokenizer;
using mvl::embed::TokenizerWorkspace;

namespace {

const fs::path kSource = MVL_SOURCE_DIR;
const fs::path kFixtures = kSource / "tests/fixtures/tokenizers";
constexpr std::size_t kLargeVocab = 500000;
constexpr std::size_t kDim = 256;
constexpr std::size_t kReferenceBatch = 1024;

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "embed_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double fastest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// The corpus.

std::vector<std::string> source_texts() {
  std::vector<std::string> pool;
  for (const auto& t : nlohmann::json::parse(slurp(kFixtures / "corpus.json")))
    if (t.get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos)
      pool.push_back(t.get<std::string>());
  std::istringstream lines(slurp(kFixtures / "training_corpus.txt"));
  for (std::string line; std::getline(lines, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) pool.push_back(line);
  return pool;
}

std::vector<std::string> make_corpus(std::size_t target_bytes) {
  static const char* const kSyllables[] = {"ka",  "ro", "mi",  "sza", "ter",  "pol", "wen", "dy",
                                           "gró", "le", "ści", "an",  "bel",  "cor", "dex", "fi",
                                           "ga",  "hu", "ła",  "mę",  "prze", "th"};
  const std::vector<std::string> pool = source_texts();
  std::mt19937_64 rng(2025);
  std::vector<std::string> texts;
  std::size_t total = 0;
  while (total < target_bytes) {
    std::string text;
    const std::size_t parts = 1 + rng() % 8;
    for (std::size_t p = 0; p < parts; ++p) {
      if (!text.empty()) text += rng() % 4 == 0 ? "\n" : " ";
      text += pool[rng() % pool.size()];
      switch (rng() % 4) {
        case 0:
          text += fmt::format(" {}", rng() % 100000);
          break;
        case 1:
          text += ' ';
          for (std::size_t s = 0, n = 2 + rng() % 3; s < n; ++s)
            text += kSyllables[rng() % std::size(kSyllables)];
          break;
        default:
          break;
      }
    }
    total += text.size();
    texts.push_back(std::move(text));
  }
  return texts;
}

std::size_t byte_count(const std::vector<std::string>& texts) {
  std::size_t n = 0;
  for (const auto& t : texts) n += t.size();
  return n;
}

// ---------------------------------------------------------------------------
// This runtime.

// FNV-1a over the ids of every text, with 0xFFFFFFFF after each text (as in
// embed_reference_bench.js).
struct Checksum {
  std::uint32_t hash = 0x811c9dc5u;
  std::uint64_t ids = 0;
  void add(std::uint32_t v) { hash = (hash ^ v) * 0x01000193u; }
  void add_text(const std::vector<std::uint32_t>& text_ids) {
    for (std::uint32_t id : text_ids) add(id);
    ids += text_ids.size();
    add(0xFFFFFFFFu);
  }
};

struct OurTokenization {
  double one_thread = 0;  // fastest seconds
  double threads = 0;     // fastest seconds on `thread_count` threads
  Checksum checksum;
};

OurTokenization measure_ours(const Tokenizer& tokenizer, const std::vector<std::string>& texts,
                             std::size_t runs, std::size_t thread_count) {
  OurTokenization out;
  TokenizerWorkspace ws;
  std::vector<std::uint32_t> ids;
  for (const auto& t : texts) {
    tokenizer.encode(t, ids, ws);
    out.checksum.add_text(ids);
  }
  std::vector<double> times;
  for (std::size_t r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (const auto& t : texts) tokenizer.encode(t, ids, ws);
    times.push_back(seconds_since(start));
  }
  out.one_thread = fastest(times);

  // The texts shared out in slices of 64; each thread keeps its workspace.
  std::vector<TokenizerWorkspace> workspaces(thread_count);
  times.clear();
  for (std::size_t r = 0; r <= runs; ++r) {
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < thread_count; ++k)
      pool.emplace_back([&, k] {
        std::vector<std::uint32_t> local;
        for (std::size_t b; (b = next.fetch_add(64)) < texts.size();)
          for (std::size_t i = b; i < std::min(b + 64, texts.size()); ++i)
            tokenizer.encode(texts[i], local, workspaces[k]);
      });
    for (auto& t : pool) t.join();
    if (r > 0) times.push_back(seconds_since(start));  // the first pass warms the workspaces
  }
  out.threads = fastest(times);
  return out;
}

// ---------------------------------------------------------------------------
// The reference package.

struct ReferenceFigures {
  double batch = 0;   // fastest seconds of encodeBatch
  double encode = 0;  // fastest seconds of one encode per text
  double load = 0;    // seconds of Tokenizer.fromFile
  std::uint32_t checksum = 0;
  std::uint64_t ids = 0;
};

struct Reference {
  std::string node;
  fs::path script;
};

std::optional<Reference> find_reference() {
  const auto node = mvl::find_in_path("node");
  if (!node) return std::nullopt;
  if (!fs::exists(kSource / "tools/npm/node_modules/tokenizers/package.json")) return std::nullopt;
  return Reference{*node, kSource / "bench/embed_reference_bench.js"};
}

// The figures of every tokenizer file, by file.
std::map<std::string, ReferenceFigures> run_reference(const Reference& ref, const fs::path& corpus,
                                                      std::size_t runs,
                                                      const std::vector<fs::path>& files,
                                                      bool one_thread) {
  mvl::ChildCommand cmd;
  cmd.program = ref.node;
  cmd.args = {ref.script.string(), corpus.string(), std::to_string(runs),
              std::to_string(kReferenceBatch), one_thread ? "encode" : "batch-only"};
  for (const auto& f : files) cmd.args.push_back(f.string());
  cmd.env = mvl::current_environment();
  if (one_thread) {
    mvl::env_set(cmd.env, "RAYON_NUM_THREADS", "1");
    mvl::env_set(cmd.env, "TOKENIZERS_PARALLELISM", "false");
  } else {
    mvl::env_unset(cmd.env, "RAYON_NUM_THREADS");
    mvl::env_unset(cmd.env, "TOKENIZERS_PARALLELISM");
  }
  cmd.time_limit = std::chrono::minutes(30);
  auto run = mvl::run_child(cmd);
  if (!run.ok()) fail(run.error());
  if (!run->succeeded()) fail("the reference bench failed: " + run->err);
  std::map<std::string, ReferenceFigures> out;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto doc = nlohmann::json::parse(line);
    ReferenceFigures f;
    f.batch = fastest(doc["batch_seconds"].get<std::vector<double>>());
    f.encode = fastest(doc["encode_seconds"].get<std::vector<double>>());
    f.load = doc["load_seconds"].get<double>();
    f.checksum = doc["checksum"].get<std::uint32_t>();
    f.ids = doc["ids"].get<std::uint64_t>();
    out[doc["file"].get<std::string>()] = f;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Models.

void make_model(const fs::path& tool, const fs::path& tokenizer, const fs::path& out,
                const std::vector<std::string>& extra = {}) {
  mvl::ChildCommand cmd;
  cmd.program = tool.string();
  cmd.args = {"--tokenizer", tokenizer.string(),  "--out", out.string(),
              "--dim",       std::to_string(kDim)};
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  cmd.env = mvl::current_environment();
  cmd.time_limit = std::chrono::minutes(10);
  auto run = mvl::run_child(cmd);
  if (!run.ok()) fail(run.error());
  if (!run->succeeded()) fail("make-test-model failed: " + run->err);
}

// The fastest seconds of embedding the corpus.
double measure_embedding(const fs::path& folder, const std::vector<std::string>& texts,
                         std::size_t runs) {
  auto embedder = mvl::load_embedder(folder);
  if (!embedder.ok()) fail(embedder.error());
  std::vector<double> times;
  for (std::size_t r = 0; r <= runs; ++r) {
    const auto start = Clock::now();
    auto vectors = embedder->embed(texts);
    if (!vectors.ok() || vectors->size() != texts.size()) fail("embedding failed");
    if (r > 0) times.push_back(seconds_since(start));
  }
  return fastest(times);
}

// The child's side of a cold start: load, one vector, report.
int first_vector(const fs::path& folder, Clock::time_point started) {
  auto embedder = mvl::load_embedder(folder);
  if (!embedder.ok()) {
    std::fprintf(stderr, "%s\n", embedder.error().c_str());
    return 1;
  }
  const double loaded = seconds_since(started);
  auto vectors = embedder->embed({"Zażółć gęślą jaźń: the first vector of the index."});
  if (!vectors.ok() || vectors->front().size() != kDim) {
    std::fprintf(stderr, "embed_bench: the first vector: %s\n",
                 vectors.ok() ? "wrong dimension" : vectors.error().c_str());
    return 1;
  }
  const double first = seconds_since(started);
  // The peak resident size of this program image (ru_maxrss would keep the
  // parent's figure across exec).
  long peak_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::strtol(line.c_str() + 6, nullptr, 10);
  std::printf(
      "%s\n",
      nlohmann::json{{"loaded", loaded}, {"first", first}, {"max_rss_kb", peak_kb}}.dump().c_str());
  return 0;
}

struct ColdStart {
  double wall = 0, loaded = 0, first = 0;
  long max_rss_kb = 0;
  double uncached_first = 0;  // the first process: no tokenizer cache yet
};

// The fresh processes get their own data folder (`data_dir`, empty at
// first), so the first one parses tokenizer.json and writes the tokenizer
// cache, and the others read it. The medians are over the others.
ColdStart measure_cold_start(const fs::path& self, const fs::path& folder, const fs::path& data_dir,
                             std::size_t runs) {
  std::vector<double> wall, loaded, first;
  ColdStart out;
  for (std::size_t r = 0; r <= runs; ++r) {
    mvl::ChildCommand cmd;
    cmd.program = self.string();
    cmd.args = {"--first-vector", folder.string()};
    cmd.env = mvl::current_environment();
    mvl::env_set(cmd.env, "XDG_DATA_HOME", data_dir.string());
    cmd.time_limit = std::chrono::minutes(5);
    const auto start = Clock::now();
    auto run = mvl::run_child(cmd);
    const double s = seconds_since(start);
    if (!run.ok()) fail(run.error());
    if (!run->succeeded()) fail("--first-vector failed: " + run->err);
    const auto doc = nlohmann::json::parse(run->out);
    if (r == 0) {
      out.uncached_first = doc["first"].get<double>();
      continue;
    }
    wall.push_back(s);
    loaded.push_back(doc["loaded"].get<double>());
    first.push_back(doc["first"].get<double>());
    out.max_rss_kb = std::max(out.max_rss_kb, doc["max_rss_kb"].get<long>());
  }
  out.wall = median(wall);
  out.loaded = median(loaded);
  out.first = median(first);
  return out;
}

// ---------------------------------------------------------------------------
// Output.

double mb_per_s(std::size_t bytes, double s) {
  return s > 0 ? static_cast<double>(bytes) / 1e6 / s : 0;
}
double per_s(std::size_t n, double s) { return s > 0 ? static_cast<double>(n) / s : 0; }

std::string model_type(const fs::path& tokenizer_file) {
  const auto doc = nlohmann::json::parse(slurp(tokenizer_file));
  return doc["model"]["type"].get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = Clock::now();
  double mb = 3;
  std::size_t runs = 5;
  std::size_t thread_count = std::max(1u, std::thread::hardware_concurrency());
  bool with_reference = true, with_large = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--first-vector" && i + 1 < argc) return first_vector(argv[i + 1], started);
    if (arg == "--mb" && i + 1 < argc) {
      mb = std::max(0.01, std::strtod(argv[++i], nullptr));
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--threads" && i + 1 < argc) {
      thread_count = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--no-reference") {
      with_reference = false;
    } else if (arg == "--no-large") {
      with_large = false;
    } else {
      std::fprintf(
          stderr,
          "usage: embed_bench [--mb N] [--runs R] [--threads T] [--no-reference] [--no-large]\n");
      return 2;
    }
  }
  const auto exe_dir = mvl::executable_dir();
  if (!exe_dir) fail("no executable folder");
  const fs::path self = *exe_dir / "embed_bench";
  const fs::path model_tool = *exe_dir / "make-test-model";
  if (!fs::exists(model_tool))
    fail(model_tool.string() + " is missing: build the make-test-model target");
  std::optional<Reference> reference;
  if (with_reference) {
    reference = find_reference();
    if (!reference)
      std::printf("(node or tools/npm/node_modules/tokenizers missing: no reference figures)\n");
  }

  auto scratch = mvl::TempDir::create("mvl-embed-bench-");
  if (!scratch.ok()) fail(scratch.error());
  const fs::path base = scratch->path();
  // Tokenizer caches of the models made here stay in the scratch folder.
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);

  const std::vector<std::string> texts = make_corpus(static_cast<std::size_t>(mb * 1e6));
  const std::size_t bytes = byte_count(texts);
  const fs::path corpus_file = base / "corpus.json";
  std::ofstream(corpus_file, std::ios::binary) << nlohmann::json(texts).dump();
  std::printf("corpus: %zu texts, %.2f MB, %.0f bytes per text; fastest of %zu runs\n\n",
              texts.size(), static_cast<double>(bytes) / 1e6,
              static_cast<double>(bytes) / static_cast<double>(texts.size()), runs);

  std::vector<fs::path> tokenizer_files;
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".json" && entry.path().filename() != "corpus.json")
      tokenizer_files.push_back(entry.path());
  std::sort(tokenizer_files.begin(), tokenizer_files.end());
  const fs::path large = base / "large";
  if (with_large) {
    const auto start = Clock::now();
    make_model(model_tool, kFixtures / "unigram_spm.json", large,
               {"--vocab", std::to_string(kLargeVocab)});
    std::printf("made the %zu x %zu model in %.1f s\n\n", kLargeVocab, kDim, seconds_since(start));
    tokenizer_files.push_back(large / "tokenizer.json");
  }

  // 1. Tokenization.
  std::map<std::string, ReferenceFigures> ref_one, ref_all;
  if (reference) {
    ref_one = run_reference(*reference, corpus_file, runs, tokenizer_files, true);
    ref_all = run_reference(*reference, corpus_file, runs, tokenizer_files, false);
  }
  std::printf(
      "Tokenization, MB/s (texts/s); ratio = ours on 1 thread / reference encodeBatch on 1 "
      "thread\n");
  std::printf("%-22s %-9s %16s %16s %16s %16s %7s %16s %5s\n", "tokenizer", "model",
              "ours 1 thread", "ref batch 1 thr", "ref encode loop",
              fmt::format("ours {} threads", thread_count).c_str(), "ratio", "ref batch pool",
              "ids");
  for (const fs::path& file : tokenizer_files) {
    auto tokenizer = Tokenizer::from_file(file);
    if (!tokenizer.ok()) fail(file.string() + ": " + tokenizer.error());
    const OurTokenization ours = measure_ours(*tokenizer, texts, runs, thread_count);
    const std::string name = file.parent_path() == large ? "unigram 500k" : file.stem().string();
    auto cell = [&](double s) {
      return fmt::format("{:.2f} ({:.0f})", mb_per_s(bytes, s), per_s(texts.size(), s));
    };
    std::printf("%-22s %-9s %16s", name.c_str(), model_type(file).c_str(),
                cell(ours.one_thread).c_str());
    const auto one = ref_one.find(file.string());
    const auto all = ref_all.find(file.string());
    if (one != ref_one.end() && all != ref_all.end()) {
      const bool same =
          one->second.checksum == ours.checksum.hash && one->second.ids == ours.checksum.ids;
      std::printf(" %16s %16s %16s %7.2f %16s %5s\n", cell(one->second.batch).c_str(),
                  cell(one->second.encode).c_str(), cell(ours.threads).c_str(),
                  one->second.batch / ours.one_thread, cell(all->second.batch).c_str(),
                  same ? "same" : "DIFF");
    } else {
      std::printf(" %16s %16s %16s\n", "-", "-", cell(ours.threads).c_str());
    }
  }

  // 2. Embedding.
  std::printf("\nEmbedding (Embedder::embed, 1 thread, %zu columns F32), texts/s (MB/s)\n", kDim);
  std::vector<std::pair<std::string, fs::path>> models;
  for (const char* name : {"wordpiece_bert", "unigram_spm", "bpe_gpt"}) {
    const fs::path folder = base / name;
    make_model(model_tool, kFixtures / (std::string(name) + ".json"), folder);
    models.emplace_back(name, folder);
  }
  if (with_large) models.emplace_back("unigram 500k", large);
  for (const auto& [name, folder] : models) {
    const double s = measure_embedding(folder, texts, runs);
    std::printf("%-22s %10.0f (%.2f)\n", name.c_str(), per_s(texts.size(), s), mb_per_s(bytes, s));
  }

  // 3. Loading a model of the real size.
  if (with_large) {
    std::printf(
        "\nLoading the %zu x %zu F32 model (%.0f MB tokenizer.json, %.0f MB model.safetensors), "
        "warm cache\n",
        kLargeVocab, kDim, static_cast<double>(fs::file_size(large / "tokenizer.json")) / 1e6,
        static_cast<double>(fs::file_size(large / "model.safetensors")) / 1e6);
    std::vector<double> tok, cached, mapped;
    const fs::path cache_dir = base / "tokenizer-cache";
    if (!Tokenizer::from_file_cached(large / "tokenizer.json", cache_dir).ok())
      fail("cannot load the large model");
    for (std::size_t r = 0; r < runs; ++r) {
      auto start = Clock::now();
      auto t = Tokenizer::from_file(large / "tokenizer.json");
      tok.push_back(seconds_since(start));
      start = Clock::now();
      if (!Tokenizer::from_file_cached(large / "tokenizer.json", cache_dir).ok())
        fail("cannot load the large model");
      cached.push_back(seconds_since(start));
      start = Clock::now();
      auto w = mvl::embed::SafetensorsFile::open(large / "model.safetensors");
      mapped.push_back(seconds_since(start));
      if (!t.ok() || !w.ok()) fail("cannot load the large model");
    }
    std::printf(
        "  in this process: tokenizer.json %.0f ms, from the tokenizer cache %.1f ms, "
        "model.safetensors "
        "mapped in %.2f ms\n",
        median(tok) * 1e3, median(cached) * 1e3, median(mapped) * 1e3);
    if (const auto ref = ref_one.find((large / "tokenizer.json").string()); ref != ref_one.end())
      std::printf("  reference package: Tokenizer.fromFile of the same tokenizer.json %.0f ms\n",
                  ref->second.load * 1e3);
    const ColdStart cold = measure_cold_start(self, large, base / "cold-start-data", runs);
    std::printf(
        "  fresh process, no tokenizer cache yet (parses the JSON, writes the cache): first vector "
        "%.0f ms\n",
        cold.uncached_first * 1e3);
    std::printf(
        "  fresh process, tokenizer cache: loaded %.1f ms, first vector %.1f ms after main, %.0f "
        "ms start to "
        "exit; peak RSS %.0f MB\n",
        cold.loaded * 1e3, cold.first * 1e3, cold.wall * 1e3,
        static_cast<double>(cold.max_rss_kb) / 1024);
  }
  return 0;
}
