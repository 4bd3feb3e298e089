// Search latency of the mvl-search program over projects of real prose,
// next to ripgrep over the same files, at several sizes.
//
//   search_bench [--sizes N,N,...] [--hybrid-size N] [--pass-sizes N,N,...] [--pass-runs P]
//                [--runs R] [--seed S] [--db-root DIR]
//
// For each size (default 10,000 and 40,000 files) takes the project of
// bench/make_corpus.py (kept in the build folder, corpus_cache.h), indexes it
// keyword-only with mvl-index into a private temporary folder, and times
// whole processes (start, open, query, print to /dev/null), each started R
// times (default 15) for each query shape:
//   mvl-search --mode keyword <query>
//   rg -l -i <query words> <project>
// The query words are taken once, from the index of the smallest size:
// terms of ASCII letters only (so that `rg -i` looks for the same words), at
// least four, by the number of chunks that hold them: a common word (the
// first), a middling one (the 300th), a rare one (the 5000th), two words
// (the 2nd and the 30th), two common words (the 2nd and the 3rd), a common
// and the rare word, three words (2nd, 10th, 50th) and four (2nd, 4th,
// 20th, 100th); rg looks for any of the words. Prints the medians, and for
// each shape a line with its time against the rare word's (target <= 3x)
// and rg's against it (target >= 8x); then a digest of the top 8 hits (the
// text output of --k 8) of every query of a fixed table (over the first four
// shapes), so that a change of the ranking or of the output shows.
//
// At the hybrid size (default 100,000 files; 0 leaves it out) it makes a
// test model with make-test-model (256 dimensions, the real model's width),
// indexes the project with it, and times keyword, semantic and hybrid
// searches of the same shapes (R runs each, at most 9), printing hybrid /
// keyword (target <= 2). It then measures the semantic recall at 10 of a
// fixed query table in this process: for 40 chunks spread over the index,
// the query is the chunk's first eight words, and a query counts when the
// chunk itself is among its ten semantic hits; and for the same table the
// share of its first 10 and 50 that lie as near as the exact 10th and 50th
// neighbour (a scan of every float vector; chunks of identical text tie in
// any order), with the candidates of the search (taken by their codes,
// rescored by their float vectors) in several numbers and from several
// numbers of cells ("all": every cell). The pass prints the time of the
// cells' training when it made them.
//
// At each pass size (default 40,000 and 100,000 files; --pass-sizes 0 leaves
// it out) it indexes the project keyword-only into a database of its own
// and times whole mvl-index processes, taking turns P times (default 5):
// a pass that finds nothing changed, and a pass after one file changed (a
// paragraph appended to the file in the middle of the project, put back as
// it was afterwards), and prints the median of the changed pass / the
// unchanged one (target <= 1.3: the ranking data of frequent terms follows
// the change, not the index), then the median of R keyword searches of the
// common word in whole processes (target <= 10 ms).
//
// The index databases go to a temporary folder, or with --db-root to DIR,
// where they stay for the next run (whose passes then find every file
// unchanged). The tools are taken from the folder of this program; every line comes
// with the machine's load averages at the time.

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
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "corpus_cache.h"
#include "embed/embedder.h"
#include "index/index_db.h"
#include "index/search.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "os/tempdir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "search_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

// Runs a program to completion; the seconds it took, start to exit. Its
// output goes to /dev/null, or into `out` when given (with `err_too`, its
// standard error as well).
double run(const std::vector<std::string>& argv, bool must_succeed = true,
           std::string* out = nullptr, bool err_too = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (out != nullptr) {
    if (::pipe(pipe_fds) != 0) fail("pipe");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (err_too) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!err_too) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + argv[0]);
  if (out != nullptr) {
    ::close(pipe_fds[1]);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
      out->append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // rg exits with 1 when nothing matches.
  if (must_succeed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail(argv[0] + " failed");
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load() { return mvl::bench::load_average(); }

// Terms of ASCII letters, at least four, by the number of chunks that hold
// them, most first, with the share of chunks holding each.
std::vector<std::pair<std::string, double>> index_terms(const fs::path& db_path) {
  auto db = mvl::open_index_db_readonly(db_path, mvl::VectorAccess::not_needed);
  if (!db.ok()) fail("open " + db_path.string() + ": " + db.error());
  if (auto made =
          db->exec("CREATE VIRTUAL TABLE temp.bench_vocab USING fts5vocab(main, chunks_fts, row)");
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
  return all;
}

struct Shape {
  std::string name;
  std::vector<std::string> words;  // one, or the two of the two-word query
  std::string query() const {
    std::string q;
    for (const std::string& w : words) q += (q.empty() ? "" : " ") + w;
    return q;
  }
};

std::vector<Shape> query_shapes(const std::vector<std::pair<std::string, double>>& terms) {
  auto at = [&](std::size_t rank) { return terms[std::min(rank, terms.size() - 1)].first; };
  return {{"common word", {at(0)}},
          {"middling word", {at(299)}},
          {"rare word", {at(4999)}},
          {"two words", {at(1), at(29)}},
          {"two common words", {at(1), at(2)}},
          {"common and rare word", {at(1), at(4999)}},
          {"three words", {at(1), at(9), at(49)}},
          {"four words", {at(1), at(3), at(19), at(99)}}};
}

// The shapes of the ranking digest: the first four, as the digest has
// always been taken over them.
constexpr std::size_t kDigestShapes = 4;

// The fixed query table of the ranking digest: the shapes' queries and
// words at further ranks, one and two at a time.
std::vector<std::string> digest_queries(const std::vector<std::pair<std::string, double>>& terms,
                                        const std::vector<Shape>& shapes) {
  auto at = [&](std::size_t rank) { return terms[std::min(rank, terms.size() - 1)].first; };
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < std::min(kDigestShapes, shapes.size()); ++i)
    queries.push_back(shapes[i].query());
  for (std::size_t rank : {4, 9, 49, 99, 999, 1999, 9999}) queries.push_back(at(rank));
  for (std::size_t rank : {2, 19, 199, 1499}) queries.push_back(at(rank) + " " + at(rank * 3 + 7));
  return queries;
}

std::string rg_pattern(const Shape& shape) {
  std::string pattern;
  for (const std::string& w : shape.words) pattern += (pattern.empty() ? "" : "|") + w;
  return pattern;
}

// In this process, on one warm connection: the keyword search's top 8
// against SQLite's own `ORDER BY bm25(chunks_fts) LIMIT 8` for every query
// of the table, and the time of each for the shapes (median of 7).
void compare_with_bm25(const fs::path& db_path, const std::vector<Shape>& shapes,
                       const std::vector<std::string>& table) {
  auto db = mvl::open_index_db_readonly(db_path, mvl::VectorAccess::not_needed);
  if (!db.ok()) fail(db.error());
  auto plain = [&](const std::string& query) {
    auto statement = db->prepare_cached(
        "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY bm25(chunks_fts) LIMIT 8");
    if (!statement.ok()) fail(statement.error());
    statement->bind(1, mvl::fts_match_query(query));
    std::vector<std::int64_t> ids;
    while (true) {
      auto row = statement->step();
      if (!row.ok()) fail(row.error());
      if (!*row) return ids;
      ids.push_back(statement->column_int64(0));
    }
  };
  auto ours = [&](const std::string& query) {
    auto ids = mvl::keyword_search(*db, query, 8, std::nullopt);
    if (!ids.ok()) fail(ids.error());
    return *ids;
  };
  std::size_t equal = 0;
  std::vector<std::string> queries = table;
  for (const Shape& shape : shapes) queries.push_back(shape.query());
  for (const std::string& q : queries) equal += plain(q) == ours(q) ? 1 : 0;
  std::printf(
      "top 8 equal to SQLite's bm25 order for %zu of %zu queries (the table and the shapes)\n",
      equal, queries.size());
  std::printf("%-34s %14s %14s\n", "in-process ms, warm", "bm25 order", "keyword search");
  for (const Shape& shape : shapes) {
    std::vector<double> a, b;
    for (int r = 0; r < 7; ++r) {
      auto t0 = Clock::now();
      (void)plain(shape.query());
      auto t1 = Clock::now();
      (void)ours(shape.query());
      auto t2 = Clock::now();
      a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("%-34s %14.2f %14.2f\n", shape.name.c_str(), median(a), median(b));
  }
}

struct Tools {
  std::string index, search, model, rg;
};

void set_model_env(const fs::path& model) { ::setenv("MVL_MODEL_DIR", model.c_str(), 1); }

// A file of the project's index in the middle of its list.
std::string middle_file(const fs::path& db_path) {
  auto db = mvl::open_index_db_readonly(db_path, mvl::VectorAccess::not_needed);
  if (!db.ok()) fail(db.error());
  auto file = db->prepare(
      "SELECT rel_path FROM files WHERE status = 'ok' ORDER BY rel_path LIMIT 1 OFFSET (SELECT "
      "count(*) / 2 FROM files WHERE status = 'ok')");
  if (!file.ok()) fail(file.error());
  auto row = file->step();
  if (!row.ok() || !*row) fail("no indexed file");
  return file->column_text(0);
}

// mvl-index passes with nothing changed and after one file changed, and
// the common word's keyword search, at one size.
void time_passes(const Tools& tools, std::size_t files, std::uint64_t seed, std::size_t pass_runs,
                 std::size_t runs, std::vector<Shape>& shapes) {
  const auto corpus = mvl::bench::cached_corpus(files, seed);
  const fs::path& project = corpus.project;
  const double index_s = run({tools.index, "--project", project.string()});
  std::printf("== passes, %zu files (%s); keyword-only index by mvl-index in %.1f s; %s\n", files,
              corpus.generated ? "generated" : "from the cache", index_s, load().c_str());
  if (shapes.empty()) shapes = query_shapes(index_terms(mvl::index_db_path(project)));
  const std::string changed = middle_file(mvl::index_db_path(project));
  const fs::path changed_path = project / changed;
  auto original = mvl::read_file_bytes(changed_path);
  if (!original.ok()) fail(changed + ": " + original.error());
  const std::vector<std::string> pass = {tools.index, "--project", project.string()};
  run(pass);
  std::vector<double> unchanged, one_changed;
  for (std::size_t r = 0; r < pass_runs; ++r) {
    unchanged.push_back(run(pass));
    {
      std::ofstream out(changed_path, std::ios::app);
      out << "\n## Dopisane " << r << "\nNowy akapit na końcu pliku, note " << r << ".\n";
    }
    one_changed.push_back(run(pass));
  }
  std::ofstream(changed_path, std::ios::binary | std::ios::trunc) << *original;
  run(pass);
  const double ratio = median(one_changed) / median(unchanged);
  std::printf("%-34s %10.3f s (median of %zu)\n", "unchanged pass", median(unchanged), pass_runs);
  std::printf("%-34s %10.3f s (median of %zu)\n", "pass after one file changed",
              median(one_changed), pass_runs);
  std::printf("one changed file at %zuk: %.2fx unchanged pass (target <= 1.3x)\n", files / 1000,
              ratio);
  const std::vector<std::string> common = {tools.search, "--project", project.string(),
                                           "--mode",     "keyword",   shapes[0].query()};
  run(common);
  std::vector<double> times;
  for (std::size_t r = 0; r < runs; ++r) times.push_back(run(common));
  std::printf("a common word (\"%s\") at %zuk: %.1f ms a process (target <= 10 ms)\n",
              shapes[0].query().c_str(), files / 1000, median(times) * 1000.0);
  std::printf("%s\n\n", load().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {10000, 40000};
  std::size_t hybrid_size = 100000;
  std::vector<std::size_t> pass_sizes = {40000, 100000};
  std::size_t pass_runs = 5;
  std::size_t runs = 15;
  std::uint64_t seed = 20240611;
  std::optional<fs::path> db_root;
  auto parse_sizes = [](std::string_view list) {
    std::vector<std::size_t> out;
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      const auto n = static_cast<std::size_t>(
          std::strtoull(std::string(list.substr(0, comma)).c_str(), nullptr, 10));
      if (n > 0) out.push_back(n);
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return out;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--sizes" || arg == "--files") && i + 1 < argc) {
      sizes = parse_sizes(argv[++i]);
    } else if (arg == "--hybrid-size" && i + 1 < argc) {
      hybrid_size = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--pass-sizes" && i + 1 < argc) {
      pass_sizes = parse_sizes(argv[++i]);
    } else if (arg == "--pass-runs" && i + 1 < argc) {
      pass_runs = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--db-root" && i + 1 < argc) {
      db_root = fs::path(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: search_bench [--sizes N,N,...] [--hybrid-size N] [--pass-sizes N,N,...] "
                   "[--pass-runs P] [--runs R] [--seed S] [--db-root DIR]\n");
      return 2;
    }
  }
  if (sizes.empty() && hybrid_size == 0 && pass_sizes.empty()) sizes.push_back(10000);
  std::sort(sizes.begin(), sizes.end());

  const auto exe_dir = mvl::executable_dir();
  if (!exe_dir) fail("no executable folder");
  Tools tools{(*exe_dir / "mvl-index").string(), (*exe_dir / "mvl-search").string(),
              (*exe_dir / "make-test-model").string(), ""};
  const auto rg = mvl::find_in_path("rg");
  if (!rg) fail("ripgrep (rg) is not on the PATH");
  tools.rg = *rg;

  auto scratch = mvl::TempDir::create("mvl-search-bench-");
  if (!scratch.ok()) fail(scratch.error());
  ::setenv("MVL_DB_ROOT", (db_root ? *db_root : scratch->path() / "db").c_str(), 1);
  const fs::path no_model = scratch->path() / "no-model";
  set_model_env(no_model);

  std::vector<Shape> shapes;
  std::vector<std::string> digest_table;

  // Keyword search against rg at each size.
  for (std::size_t files : sizes) {
    const auto corpus = mvl::bench::cached_corpus(files, seed);
    const fs::path& project = corpus.project;
    set_model_env(no_model);
    const double index_s = run({tools.index, "--project", project.string()});
    std::printf(
        "== search, %zu files of real prose (%s); keyword-only index by mvl-index in %.1f s; %s\n",
        files, corpus.generated ? "generated" : "from the cache", index_s, load().c_str());
    if (shapes.empty()) {
      const auto terms = index_terms(mvl::index_db_path(project));
      shapes = query_shapes(terms);
      digest_table = digest_queries(terms, shapes);
    }
    {
      auto db =
          mvl::open_index_db_readonly(mvl::index_db_path(project), mvl::VectorAccess::not_needed);
      if (!db.ok()) fail(db.error());
      auto chunks = db->prepare("SELECT count(*) FROM chunks");
      if (!chunks.ok() || !chunks->step().ok()) fail("count");
      std::printf("%lld chunks\n", static_cast<long long>(chunks->column_int64(0)));
    }
    std::printf("%-48s %12s %12s %10s\n", "median ms", "keyword", "rg -l -i", "rg / kw");
    std::vector<double> keyword_ms, rg_ms;
    for (const Shape& shape : shapes) {
      const std::vector<std::string> keyword = {tools.search, "--project", project.string(),
                                                "--mode",     "keyword",   shape.query()};
      const std::vector<std::string> grep = {tools.rg, "-l", "-i", rg_pattern(shape),
                                             project.string()};
      run(keyword);
      run(grep, false);
      std::vector<double> kw, rg_times;
      for (std::size_t r = 0; r < runs; ++r) {
        kw.push_back(run(keyword));
        rg_times.push_back(run(grep, false));
      }
      keyword_ms.push_back(median(kw) * 1000.0);
      rg_ms.push_back(median(rg_times) * 1000.0);
      std::printf("%-48s %12.2f %12.2f %10.2f\n",
                  fmt::format("{} \"{}\"", shape.name, shape.query()).c_str(), keyword_ms.back(),
                  rg_ms.back(), rg_ms.back() / keyword_ms.back());
      std::fflush(stdout);
    }
    const double rare = keyword_ms[2];
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      std::printf(
          "%s at %zuk: %.1f ms, %.1f× a rare word (target ≤ 3×), %.0f× faster than rg "
          "(target ≥ 8×)\n",
          shapes[i].name.c_str(), files / 1000, keyword_ms[i], keyword_ms[i] / rare,
          rg_ms[i] / keyword_ms[i]);
    }
    // The ranking digest: the text output of the top 8 of every query.
    std::string outputs;
    for (const std::string& q : digest_table) {
      outputs += q + "\n";
      run({tools.search, "--project", project.string(), "--mode", "keyword", "--k", "8", q}, true,
          &outputs);
    }
    std::printf("top 8 of %zu queries, digest %s\n", digest_table.size(),
                mvl::blake3_hex(outputs).substr(0, 16).c_str());
    compare_with_bm25(mvl::index_db_path(project), shapes, digest_table);
    std::printf("%s\n\n", load().c_str());
    std::fflush(stdout);
  }

  // Passes and the common word, into databases of their own (the hybrid
  // search below starts from a new index).
  if (!pass_sizes.empty()) {
    const fs::path pass_db = db_root ? *db_root / "passes" : scratch->path() / "passes-db";
    ::setenv("MVL_DB_ROOT", pass_db.c_str(), 1);
    set_model_env(no_model);
    for (std::size_t files : pass_sizes) time_passes(tools, files, seed, pass_runs, runs, shapes);
    ::setenv("MVL_DB_ROOT", (db_root ? *db_root : scratch->path() / "db").c_str(), 1);
  }

  if (hybrid_size == 0) return 0;

  // Hybrid search against keyword search, with the test model.
  const auto corpus = mvl::bench::cached_corpus(hybrid_size, seed);
  const fs::path& project = corpus.project;
  const fs::path model = scratch->path() / "model";
  const fs::path tokenizer =
      fs::path(MVL_SOURCE_DIR) / "tests/fixtures/tokenizers/unigram_spm.json";
  run({tools.model, "--tokenizer", tokenizer.string(), "--out", model.string(), "--dim", "256"});
  set_model_env(model);
  std::string index_output;
  const double index_s =
      run({tools.index, "--project", project.string()}, true, &index_output, true);
  std::printf(
      "== hybrid search, %zu files of real prose; index with the test model (dim 256) by mvl-index "
      "in %.1f s; "
      "%s\n",
      hybrid_size, index_s, load().c_str());
  // The cells of the vector search, when this pass made them (mvl-index
  // says so on standard error), are part of that time.
  if (const std::size_t at = index_output.find("vector cells:"); at != std::string::npos) {
    const std::string line = index_output.substr(at, index_output.find('\n', at) - at);
    std::printf("%s\n", line.c_str());
  }
  if (shapes.empty()) {
    const auto terms = index_terms(mvl::index_db_path(project));
    shapes = query_shapes(terms);
  }
  const std::size_t hybrid_runs = std::min<std::size_t>(runs, 9);
  std::printf("%-48s %12s %12s %12s %12s\n", "median ms", "keyword", "semantic", "hybrid",
              "hybrid / kw");
  std::vector<double> all_keyword, all_hybrid;
  for (const Shape& shape : shapes) {
    std::vector<double> medians;
    for (const char* mode : {"keyword", "semantic", "hybrid"}) {
      const std::vector<std::string> command = {tools.search, "--project", project.string(),
                                                "--mode",     mode,        shape.query()};
      run(command);
      std::vector<double> times;
      for (std::size_t r = 0; r < hybrid_runs; ++r) times.push_back(run(command));
      if (mode[0] == 'k') all_keyword.insert(all_keyword.end(), times.begin(), times.end());
      if (mode[0] == 'h') all_hybrid.insert(all_hybrid.end(), times.begin(), times.end());
      medians.push_back(median(times) * 1000.0);
    }
    std::printf("%-48s %12.2f %12.2f %12.2f %12.2f\n",
                fmt::format("{} \"{}\"", shape.name, shape.query()).c_str(), medians[0], medians[1],
                medians[2], medians[2] / medians[0]);
    std::fflush(stdout);
  }
  std::printf("hybrid / keyword over all shapes %.2f (target <= 2); %s\n",
              median(all_hybrid) / median(all_keyword), load().c_str());

  // Semantic recall at 10 of the fixed query table.
  auto embedder = mvl::load_embedder(model);
  if (!embedder.ok()) fail(embedder.error());
  auto db = mvl::open_index_db_readonly(mvl::index_db_path(project));
  if (!db.ok()) fail(db.error());
  auto count = db->prepare("SELECT max(id) FROM chunks");
  if (!count.ok() || !count->step().ok()) fail("max id");
  const std::int64_t max_id = count->column_int64(0);
  auto chunk = db->prepare(
      "SELECT rel_path, char_start, text, id FROM chunks WHERE id >= ?1 ORDER BY id LIMIT 1");
  if (!chunk.ok()) fail(chunk.error());
  constexpr int kRecallQueries = 40;
  // The query table: the first eight words of chunks spread over the index.
  struct RecallQuery {
    std::string rel_path;
    std::int64_t char_start = 0;
    std::string text;
    std::int64_t id = 0;
  };
  std::vector<RecallQuery> table;
  for (int q = 0; q < kRecallQueries; ++q) {
    chunk->reset();
    chunk->bind(1, max_id * (2 * q + 1) / (2 * kRecallQueries));
    auto row = chunk->step();
    if (!row.ok() || !*row) continue;
    RecallQuery query{chunk->column_text(0), chunk->column_int64(1), {}, chunk->column_int64(3)};
    int words = 0;
    // The words point into `text`, which outlives them.
    const std::string text = chunk->column_text(2);
    for (std::string_view word : mvl::split_whitespace(text)) {
      if (words++ == 8) break;
      query.text += (query.text.empty() ? "" : " ") + std::string(word);
    }
    table.push_back(std::move(query));
  }
  int found = 0;
  double semantic_ms = 0;
  for (const RecallQuery& query : table) {
    const auto started = Clock::now();
    mvl::SearchFilters all;
    all.include_archived = true;
    auto hits = mvl::search_index(*db, query.text, 10, mvl::SearchMode::semantic, &*embedder,
                                  std::nullopt, all);
    semantic_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!hits.ok()) fail(hits.error());
    for (const mvl::SearchHit& hit : *hits) {
      if (hit.rel_path == query.rel_path && hit.char_start == query.char_start) {
        ++found;
        break;
      }
    }
  }
  const auto asked = static_cast<int>(table.size());
  std::printf(
      "semantic recall at 10: %d of %d queries (%.2f); %.1f ms per query in this process; %s\n",
      found, asked, asked > 0 ? static_cast<double>(found) / asked : 0.0,
      asked > 0 ? semantic_ms / asked : 0.0, load().c_str());

  // The candidates by their codes, rescored, against the exact scan of every float
  // vector: the share of the exact 10 and 50 nearest found, by the number
  // of candidates (the search's own choice marked).
  std::vector<mvl::Embedding> vectors;
  for (const RecallQuery& query : table) {
    auto embedded = embedder->embed({query.text});
    if (!embedded.ok() || embedded->empty()) fail("embed");
    vectors.push_back(std::move(embedded->front()));
  }
  std::vector<std::vector<std::int64_t>> exact;
  double exact_ms = 0;
  for (const mvl::Embedding& vector : vectors) {
    const auto started = Clock::now();
    auto ids = mvl::nearest_chunks(*db, vector, 50, 0);
    exact_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!ids.ok()) fail(ids.error());
    exact.push_back(std::move(*ids));
  }
  // The cosine distance of each id from the query, as the search computes it.
  auto distance =
      db->prepare("SELECT vec_distance_cosine(embedding, ?1) FROM chunks_vec_f32 WHERE id = ?2");
  if (!distance.ok()) fail(distance.error());
  auto distances_of = [&](const mvl::Embedding& vector, const std::vector<std::int64_t>& ids) {
    std::vector<double> out;
    for (std::int64_t id : ids) {
      distance->reset();
      distance
          ->bind_blob(1, {reinterpret_cast<const unsigned char*>(vector.data()), vector.size() * 4})
          .bind(2, id);
      if (!distance->step().value_or(false)) fail("distance");
      out.push_back(distance->column_double(0));
    }
    return out;
  };
  std::vector<std::vector<double>> exact_distances;
  for (std::size_t q = 0; q < exact.size(); ++q)
    exact_distances.push_back(distances_of(vectors[q], exact[q]));
  // How many queries find their own chunk among the first ten.
  auto found_self = [&](const std::vector<std::int64_t>& ids, std::size_t q) {
    const auto end10 = ids.begin() + std::min<std::ptrdiff_t>(10, std::ssize(ids));
    return std::find(ids.begin(), end10, table[q].id) != end10 ? 1 : 0;
  };
  int exact_self = 0;
  for (std::size_t q = 0; q < exact.size(); ++q) exact_self += found_self(exact[q], q);
  std::printf(
      "exact scan of the float vectors: %.1f ms per query; own chunk in the first 10: %d of %zu\n",
      exact_ms / static_cast<double>(vectors.size()), exact_self, exact.size());
  std::printf("%-22s %14s %14s %12s %12s\n", "cells x candidates", "recall at 10", "recall at 50",
              "own chunk", "ms / query");
  const std::uint64_t chosen = mvl::coarse_candidates_for(mvl::kHybridCandidates);
  // Probes 0: the codes of every cell.
  const std::pair<std::uint64_t, std::uint64_t> configurations[] = {
      {4, 64},  {6, 64},   {8, 64},  {8, 100},  {8, 150},  {10, 64},
      {12, 64}, {12, 100}, {16, 64}, {16, 150}, {24, 100}, {0, 64}};
  for (const auto& [probes, candidates] : configurations) {
    std::size_t at10 = 0, at50 = 0, of10 = 0, of50 = 0;
    int self = 0;
    double ms = 0;
    for (std::size_t q = 0; q < vectors.size(); ++q) {
      const auto started = Clock::now();
      auto ids = mvl::nearest_chunks(*db, vectors[q], 50, candidates, probes);
      ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      if (!ids.ok()) fail(ids.error());
      self += found_self(*ids, q);
      // Chunks of identical text lie at the same distance in any order, so
      // a neighbour counts when it is as near as the exact k-th.
      const std::vector<double> near_distances = distances_of(vectors[q], *ids);
      const std::vector<double>& best = exact_distances[q];
      const std::pair<std::size_t, std::pair<std::size_t*, std::size_t*>> depths[] = {
          {10, {&at10, &of10}}, {50, {&at50, &of50}}};
      for (const auto& [k, counts] : depths) {
        if (best.size() < k) continue;
        std::size_t near = 0;
        for (std::size_t i = 0; i < std::min(k, near_distances.size()); ++i) {
          near += near_distances[i] <= best[k - 1] + 1e-6 ? 1 : 0;
        }
        *counts.first += near;
        *counts.second += k;
      }
    }
    const bool used = probes == mvl::kVectorCellProbes && candidates == chosen;
    std::printf("%-22s %14.3f %14.3f %12d %12.2f\n",
                fmt::format("{} x {}{}", probes == 0 ? std::string("all") : std::to_string(probes),
                            candidates, used ? " (used)" : "")
                    .c_str(),
                of10 ? static_cast<double>(at10) / static_cast<double>(of10) : 0.0,
                of50 ? static_cast<double>(at50) / static_cast<double>(of50) : 0.0, self,
                ms / static_cast<double>(vectors.size()));
  }
  std::printf("%s\n", load().c_str());
  return 0;
}
