// Search latency of the mvl-search program over a project of real prose,
// next to ripgrep over the same files.
//
//   search_bench [--files N] [--runs R] [--keep <folder>] [--synthetic]
//
// Has bench/make_corpus.py write N Markdown files (default 10,000, 1 to
// 8 KiB of Polish and English paragraphs of Debian's manual pages, as
// index_bench has them) into a private temporary folder, and takes the
// query words from the index it makes: the words of ASCII letters only
// (so that `rg -i` looks for the same word) by the number of chunks that
// hold them, at five ranks. With --synthetic it writes its own files
// instead (1 to 6 KiB of Polish and English words under headings, word
// frequencies after Zipf's law over a vocabulary of 30,000). It makes a small test
// model with make-test-model, indexes the project once with mvl-index (with
// that model, so every chunk has a vector), and then times whole processes,
// each started R times (default 15) for each of five query words, from a
// very common one to a very rare one:
//   mvl-search --mode keyword <word>
//   mvl-search --mode semantic <word>
//   mvl-search --mode hybrid <word>
//   rg -l -i <word> <project>
// Output goes to /dev/null. Prints the median per word and over all runs,
// and the ratios rg / keyword and hybrid / keyword. The tools are taken from
// the folder of this program. The temporary folder is removed at the end;
// with --keep the project, model and index are made in (or reused from) the
// given folder and left there.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "index/index_db.h"
#include "index/search.h"
#include "os/folders.h"
#include "os/tempdir.h"
#include "os/lookup.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The most frequent words of the corpus, Polish and English; the rest of
// its vocabulary is made of syllables. Word ranks follow Zipf's law, as in
// natural text, so a query word can be as common as "the" or as rare as a
// name.
const char* const kCommonWords[] = {
    "i", "the", "w", "of", "na", "and", "się", "to", "z", "a", "jest", "in", "do", "is", "nie", "that",
    "plan", "budżetu", "zespół", "team", "kwartał", "report", "wdrożenie", "quarterly", "zarządu", "rollout",
    "harmonogramu", "schedule", "spotkania", "review", "ryzyk", "risk", "klient", "customers", "danych",
    "data", "źródła", "sources", "opóźnień", "delays", "przegląd", "analysis", "zadania", "tasks"};
const char* const kSyllables[] = {"ka", "ro", "mi", "sza", "ter", "pol", "wen", "dy", "gró", "le", "ści",
                                  "an", "bel", "cor", "dex", "fi", "ga", "hu", "jo", "ku", "ła", "mę", "no",
                                  "pra", "ry", "su", "tó", "ul", "vi", "zy", "żo", "ść", "ne", "ox", "qu"};
constexpr std::size_t kVocabulary = 30000;
// Query words by frequency rank: very common, common, middling, rare, very rare.
constexpr std::size_t kQueryRanks[] = {1, 26, 300, 3000, 20000};

std::vector<std::string> vocabulary() {
  std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
  std::mt19937_64 rng(11);
  while (words.size() < kVocabulary) {
    std::string w;
    const std::size_t syllables = 2 + rng() % 3;
    for (std::size_t i = 0; i < syllables; ++i) w += kSyllables[rng() % std::size(kSyllables)];
    w += std::to_string(words.size() % 97);  // keeps the words distinct
    words.push_back(std::move(w));
  }
  return words;
}

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "search_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

// Writes the files; answers, for each query rank, the share of files that
// hold the word.
std::vector<double> generate(const fs::path& project, std::size_t files, const std::vector<std::string>& words) {
  std::mt19937_64 rng(7);
  std::vector<double> weights(words.size());
  for (std::size_t r = 0; r < words.size(); ++r) weights[r] = 1.0 / (static_cast<double>(r) + 2.7);
  std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
  std::vector<std::size_t> holding(std::size(kQueryRanks), 0);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string rel = fmt::format("{}/n{:05}.md", i % 5 == 0 ? "sources" : fmt::format("notes/t{:02}", i % 40), i);
    const std::size_t target = 1024 + rng() % 5120;
    std::string text = fmt::format("---\ntype: note\nstate: {}\n---\n# Notatka {}\n\n", i % 50 == 0 ? "archived" : "active", i);
    std::vector<bool> held(std::size(kQueryRanks), false);
    auto word = [&] {
      const std::size_t r = zipf(rng);
      for (std::size_t q = 0; q < std::size(kQueryRanks); ++q) held[q] = held[q] || r == kQueryRanks[q];
      return words[r];
    };
    while (text.size() < target) {
      if (rng() % 6 == 0) text += fmt::format("\n## {} {}\n\n", word(), word());
      for (int w = 0; w < 40; ++w) {
        text += word();
        text += w % 13 == 12 ? ". " : " ";
      }
      text += fmt::format("See [[n{:05}]].\n\n", rng() % files);
    }
    for (std::size_t q = 0; q < held.size(); ++q) holding[q] += held[q] ? 1 : 0;
    const fs::path path = project / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::vector<double> shares;
  for (std::size_t n : holding) shares.push_back(static_cast<double>(n) / static_cast<double>(files));
  return shares;
}

// Runs a program to completion with its output thrown away; the seconds it
// took, start to exit.
double run(const std::vector<std::string>& argv, bool must_succeed = true) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // rg exits with 1 when nothing matches.
  if (must_succeed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail(argv[0] + " failed");
  return seconds;
}

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0u) != 0x80u;
  }));
}

// The query words of an index of real prose: terms of ASCII letters, at
// least four, by the number of chunks that hold them, at each query rank
// (the last term when there are fewer); with the share of chunks holding
// each.
std::vector<std::pair<std::string, double>> index_query_words(const fs::path& db_path) {
  auto db = mvl::open_index_db_readonly(db_path);
  if (!db.ok()) fail("open " + db_path.string() + ": " + db.error());
  if (auto made = db->exec("CREATE VIRTUAL TABLE temp.bench_vocab USING fts5vocab(main, chunks_fts, row)");
      !made.ok()) {
    fail("fts5vocab: " + made.error());
  }
  auto chunks = db->prepare("SELECT count(*) FROM chunks");
  if (!chunks.ok() || !chunks->step().ok()) fail("count chunks");
  const double total = static_cast<double>(chunks->column_int64(0));
  auto terms = db->prepare(
      "SELECT term, doc FROM temp.bench_vocab WHERE length(term) >= 4 AND term NOT GLOB '*[^a-z]*' "
      "ORDER BY doc DESC, term");
  if (!terms.ok()) fail("fts5vocab: " + terms.error());
  std::vector<std::pair<std::string, double>> all;
  while (true) {
    auto row = terms->step();
    if (!row.ok()) fail("fts5vocab: " + row.error());
    if (!*row) break;
    all.emplace_back(terms->column_text(0), static_cast<double>(terms->column_int64(1)) / total);
  }
  if (all.empty()) fail("no terms in the index");
  std::vector<std::pair<std::string, double>> words;
  for (std::size_t rank : kQueryRanks) words.push_back(all[std::min(rank, all.size() - 1)]);
  return words;
}

// The project of real prose, written by the corpus generator of the
// checkout.
void generate_real(const fs::path& project, std::size_t files) {
  const auto python = mvl::find_in_path("python3");
  if (!python) fail("python3 is not on the PATH");
  const fs::path script = fs::path(MVL_SOURCE_DIR) / "bench/make_corpus.py";
  run({*python, script.string(), "--out", project.string(), "--files", std::to_string(files)});
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 10000;
  std::size_t runs = 15;
  std::optional<fs::path> keep;
  bool synthetic = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--synthetic") {
      synthetic = true;
    } else if (arg == "--files" && i + 1 < argc) {
      files = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = fs::absolute(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: search_bench [--files N] [--runs R] [--keep <folder>] [--synthetic]\n");
      return 2;
    }
  }

  const auto exe_dir = mvl::executable_dir();
  if (!exe_dir) fail("no executable folder");
  const std::string index_tool = (*exe_dir / "mvl-index").string();
  const std::string search_tool = (*exe_dir / "mvl-search").string();
  const std::string model_tool = (*exe_dir / "make-test-model").string();
  const auto rg = mvl::find_in_path("rg");
  if (!rg) fail("ripgrep (rg) is not on the PATH");

  std::optional<mvl::TempDir> scratch;
  if (!keep) {
    auto made = mvl::TempDir::create("mvl-search-bench-");
    if (!made.ok()) fail(made.error());
    scratch.emplace(std::move(made).value());
  }
  const fs::path base = keep ? *keep : scratch->path();
  const fs::path project = base / "project";
  const fs::path model = base / "model";
  ::setenv("MVL_DB_ROOT", (base / "db").c_str(), 1);
  ::setenv("MVL_MODEL_DIR", model.c_str(), 1);

  std::vector<std::string> words = synthetic ? vocabulary() : std::vector<std::string>{};
  std::vector<double> shares(std::size(kQueryRanks), -1.0);
  if (!fs::exists(project)) {
    const auto generated_at = Clock::now();
    if (synthetic) {
      shares = generate(project, files, words);
    } else {
      generate_real(project, files);
    }
    std::printf("search latency: %zu Markdown files (%s), generated in %.2f s\n", files,
                synthetic ? "synthetic" : "real prose", std::chrono::duration<double>(Clock::now() - generated_at).count());
  }
  const fs::path tokenizer = fs::path(MVL_SOURCE_DIR) / "tests/fixtures/tokenizers/unigram_spm.json";
  if (!fs::exists(model)) run({model_tool, "--tokenizer", tokenizer.string(), "--out", model.string(), "--dim", "256"});
  const double index_s = run({index_tool, "--project", project.string()});
  std::printf("mvl-index with the test model (dim 256): %.2f s\n\n", index_s);
  if (!synthetic) {
    // Query words from the index, each at the position of its rank.
    words.clear();
    const auto chosen = index_query_words(mvl::index_db_path(project));
    for (std::size_t q = 0; q < chosen.size(); ++q) {
      words.resize(std::max(words.size(), kQueryRanks[q] + 1));
      words[kQueryRanks[q]] = chosen[q].first;
      shares[q] = chosen[q].second;
    }
  }

  struct Series {
    const char* name;
    std::vector<std::string> prefix;
    std::vector<double> all;
  };
  std::vector<Series> series = {
      {"mvl-search keyword", {search_tool, "--project", project.string(), "--mode", "keyword"}, {}},
      {"mvl-search semantic", {search_tool, "--project", project.string(), "--mode", "semantic"}, {}},
      {"mvl-search hybrid", {search_tool, "--project", project.string(), "--mode", "hybrid"}, {}},
      {"rg -l -i", {*rg, "-l", "-i"}, {}},
  };

  std::printf("%-26s", synthetic ? "median ms (rank, files)" : "median ms (rank, chunks)");
  for (const Series& s : series) std::printf(" %20s", s.name);
  std::printf("\n");
  for (std::size_t q = 0; q < std::size(kQueryRanks); ++q) {
    const std::string& word = words[kQueryRanks[q]];
    const std::string share = shares[q] < 0 ? "?" : fmt::format("{:.1f}%", shares[q] * 100.0);
    const std::string label = fmt::format("{} ({}, {})", word, kQueryRanks[q], share);
    // Pads by characters, not bytes.
    std::printf("%s%*s", label.c_str(), static_cast<int>(26 - std::min<std::size_t>(26, utf8_length(label))), "");
    for (Series& s : series) {
      std::vector<std::string> command = s.prefix;
      command.push_back(word);
      if (s.name[0] == 'r') command.push_back(project.string());
      run(command, false);  // warm-up
      std::vector<double> times;
      for (std::size_t r = 0; r < runs; ++r) times.push_back(run(command, s.name[0] != 'r'));
      s.all.insert(s.all.end(), times.begin(), times.end());
      std::printf(" %20.2f", median(times) * 1000.0);
    }
    std::printf("\n");
  }
  std::printf("%-26s", "all words");
  for (const Series& s : series) std::printf(" %20.2f", median(s.all) * 1000.0);
  std::printf("\n\n");

  const double keyword = median(series[0].all);
  const double hybrid = median(series[2].all);
  const double rg_median = median(series[3].all);
  std::printf("rg -l -i / mvl-search keyword      %6.2f  (target >= 5.0)\n", rg_median / keyword);
  std::printf("mvl-search hybrid / keyword     %6.2f  (target < 3.0)\n", hybrid / keyword);
  return 0;
}
