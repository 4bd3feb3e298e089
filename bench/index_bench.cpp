// Index passes over a project of real prose, at several sizes.
//
//   index_bench [--sizes N,N,...] [--seed S] [--repeat R] [--unchanged-runs R]
//               [--trigger-floor] [--pass-only | --unchanged-only]
//               [--model <folder> | --with-embedding [--tokenizer <file>] [--vocab N]]
//
// Sizes: 10,000 and 40,000 files by default (a few minutes; `make bench`
// runs the default); more with --sizes, or with the environment variable
// MVL_INDEX_BENCH_SIZES=10000,40000,100000 (--sizes wins), at 100,000 files
// about five minutes more.
//
// For each size has bench/make_corpus.py write a project of Markdown files
// of 1 to 8 KiB,
// Polish and English paragraphs of the manual pages that Debian's manpages,
// manpages-dev, manpages-pl and manpages-pl-dev install, under headings, with
// front matter and wiki links, the vocabulary growing with the size (the
// same packages and seed S give the same files); the project is kept in the
// build folder for later runs (corpus_cache.h). For each size it measures
// the mvl-index program beside this one, each run a fresh process:
//   - the peak resident memory of a first pass, keyword-only, into a new
//     database;
//   - the unchanged pass: a second mvl-index over that database, nothing
//     changed, against reading every file whole and hashing it (BLAKE3) on
//     one thread, taking turns R times (--unchanged-runs, default 5); the
//     medians and their ratio, "unchanged pass at 40k: 1.14× one-thread
//     read-and-hash (target ≤ 1.2×)" (--unchanged-only: this and nothing
//     else);
//   - the peak resident memory of a first pass with a model (--model, else
//     a test model of 256 dimensions made by the make-test-model next to
//     this program), "first pass with the model at 100k: peak 288 MiB
//     (target ≤ 300 MiB at 100k)";
// then, in this process, taking turns R times (once at 100,000 files and
// more), the best of each:
//   - the first full pass, keyword-only, into a new database;
//   - the floor: SQLite itself inserting the same chunks (one INSERT ...
//     SELECT from a staging database written beforehand), in one
//     transaction, into a table with an external-content FTS5 index
//     (unicode61 remove_diacritics 2) fed by its insert trigger, nothing else;
//   - the heavier floor: the same files and chunks into a new database with
//     our tables and indexes, the full-text index filled by one statement;
//     with --trigger-floor also that insert with our trigger per chunk.
// It prints the ratios of the pass to the floors, and their growth from the
// smallest size to the largest. At the smallest size it also measures
//   - reading and hashing every file (the floor of a pass that changes nothing);
//   - a second pass with nothing changed;
//   - a pass after one file changed, and indexing that one file alone (the
//     file is put back as it was afterwards);
// and, with --model or --with-embedding (the test model, made from
// tests/fixtures/tokenizers/unigram_spm.json of the checkout, or from
// --tokenizer, its vocabulary grown to N ids with --vocab),
//   - the first full pass with embedding, into a new database of its own,
//     taking turns with the keyword-only first pass;
//   - embedding every chunk of the project alone, in batches of 1024 and
//     with one call per file (what the model itself costs, without the
//     database).
// Every figure comes with the machine's load averages at the time. With
// --pass-only it makes one first pass per size and nothing else (for a
// profiler).

#include <sys/resource.h>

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

#include "corpus_cache.h"

#include "core/file_read.h"
#include "core/hash.h"
#include "embed/embedder.h"
#include "index/chunk.h"
#include "index/extract.h"
#include "index/index_db.h"
#include "index/project_walk.h"
#include "os/child.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "os/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view error) {
  std::fprintf(stderr, "index_bench: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data());
  std::exit(1);
}

struct Generated {
  std::filesystem::path project;
  std::vector<std::string> rel_paths;
  std::uint64_t bytes = 0;
  std::string summary;  // the generator's line: paragraphs, pages, rounds, package versions
  bool fresh = false;
  double seconds = 0;
};

// The project of real prose (bench/make_corpus.py, cached), then its walk.
Generated generate(std::size_t files, std::uint64_t seed) {
  const mvl::bench::CachedCorpus corpus = mvl::bench::cached_corpus(files, seed);
  Generated out;
  out.project = corpus.project;
  out.summary = corpus.summary;
  out.fresh = corpus.generated;
  out.seconds = corpus.seconds;
  out.rel_paths = mvl::walk_project(corpus.project).files;
  std::sort(out.rel_paths.begin(), out.rel_paths.end());
  for (const std::string& rel : out.rel_paths) out.bytes += fs::file_size(corpus.project / rel);
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of processor time (user and system) of this process.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The best wall and processor times of the runs of one measurement.
struct Best {
  double wall = 1e9;
  double cpu = 1e9;

  template <typename Body>
  void run(Body body) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    body();
    wall = std::min(wall, seconds_since(start));
    cpu = std::min(cpu, cpu_seconds() - cpu_start);
  }
};

mvl::SqliteConnection open_db(const fs::path& path) {
  auto db = mvl::open_index_db(path);
  if (!db.ok()) fail("open", db.error());
  return std::move(db).value();
}

void read_and_hash(const fs::path& project, const std::vector<std::string>& rel_paths) {
  std::size_t digits = 0;
  for (const std::string& rel : rel_paths) {
    auto bytes = mvl::read_file_bytes(project / rel);
    if (!bytes.ok()) fail(rel, bytes.error());
    digits += mvl::blake3_hex(*bytes).size();
  }
  if (digits == 0) std::fprintf(stderr, "nothing hashed\n");
}

mvl::IndexStats pass(mvl::SqliteConnection& db, const fs::path& project,
                     const mvl::TextEmbedder* embedder = nullptr) {
  auto stats = mvl::reindex_project(db, project, mvl::extract_document_text, embedder);
  if (!stats.ok()) fail("pass", stats.error());
  return *stats;
}

// The files and chunks the floor inserts, prepared before it is timed.
struct FloorFile {
  std::string rel, hash;
  std::vector<mvl::IdentifiedChunk> chunks;
};

std::vector<FloorFile> floor_files(const fs::path& project,
                                   const std::vector<std::string>& rel_paths) {
  std::vector<FloorFile> files;
  files.reserve(rel_paths.size());
  for (const std::string& rel : rel_paths) {
    auto text = mvl::read_file_text(project / rel);
    if (!text.ok()) fail(rel, text.error());
    files.push_back(
        {rel, mvl::blake3_hex(*text), mvl::chunk_source_uuids(rel, mvl::chunk_text(*text))});
  }
  return files;
}

// The same files and chunks, inserted by SQLite alone in one transaction.
// With `one_statement`, the chunks go in without the insert trigger and one
// statement then indexes them all in the full-text table (the fastest way
// SQLite fills it); otherwise the trigger indexes each chunk as it comes.
void bulk_insert_floor(mvl::SqliteConnection& db, const std::vector<FloorFile>& files,
                       bool one_statement) {
  auto transaction = mvl::SqliteTransaction::begin(db);
  if (!transaction.ok()) fail("begin", transaction.error());
  if (one_statement) {
    if (auto dropped = mvl::drop_chunk_insert_trigger(db); !dropped.ok())
      fail("drop trigger", dropped.error());
  }
  auto file_insert = db.prepare(
      "INSERT INTO files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status) "
      "VALUES(?1,?2,0,0,'md',0,?3,'ok')");
  auto chunk_insert = db.prepare(
      "INSERT INTO "
      "chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,filed_at,section) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8)");
  if (!file_insert.ok() || !chunk_insert.ok()) fail("prepare", "insert");
  for (const FloorFile& file : files) {
    file_insert->reset();
    file_insert->bind_all(file.rel, file.hash, static_cast<std::int64_t>(file.chunks.size()));
    if (auto done = file_insert->run(); !done.ok()) fail("insert", done.error());
    for (const auto& item : file.chunks) {
      const mvl::Chunk& c = item.chunk;
      chunk_insert->reset();
      chunk_insert->bind_all(file.rel, c.heading, c.ord, c.char_start, c.char_end, c.text,
                             item.source_uuid, c.section);
      if (auto done = chunk_insert->run(); !done.ok()) fail("insert", done.error());
    }
  }
  if (one_statement) {
    if (auto done = db.exec(
            "INSERT INTO chunks_fts(rowid, text, heading) SELECT id, text, heading FROM chunks");
        !done.ok()) {
      fail("full-text insert", done.error());
    }
    if (auto made = mvl::restore_chunk_insert_trigger(db); !made.ok())
      fail("trigger", made.error());
  }
  if (auto done = transaction->commit(); !done.ok()) fail("commit", done.error());
}

// The chunks of the floor, written once (untimed) into a staging database
// of their own, from which SQLite copies them.
void write_floor_staging(const fs::path& path, const std::vector<FloorFile>& files) {
  auto opened = mvl::SqliteConnection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!opened.ok()) fail("open staging", opened.error());
  mvl::SqliteConnection db = std::move(opened).value();
  if (auto done = db.exec("CREATE TABLE chunks(id INTEGER PRIMARY KEY, rel_path TEXT NOT NULL, "
                          "heading TEXT, ord INTEGER, "
                          "char_start INTEGER, char_end INTEGER, text TEXT NOT NULL, source_uuid "
                          "TEXT, filed_at INTEGER, "
                          "section TEXT); BEGIN");
      !done.ok()) {
    fail("staging", done.error());
  }
  auto insert = db.prepare(
      "INSERT INTO "
      "chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,filed_at,section) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8)");
  if (!insert.ok()) fail("prepare", insert.error());
  for (const FloorFile& file : files) {
    for (const auto& item : file.chunks) {
      const mvl::Chunk& c = item.chunk;
      insert->reset();
      insert->bind_all(file.rel, c.heading, c.ord, c.char_start, c.char_end, c.text,
                       item.source_uuid, c.section);
      if (auto done = insert->run(); !done.ok()) fail("insert", done.error());
    }
  }
  if (auto done = db.exec("COMMIT"); !done.ok()) fail("commit", done.error());
}

// The floor: the same chunks inserted by SQLite itself, in one transaction,
// into a table with an external-content FTS5 index fed by its insert
// trigger; no other table, index or trigger. One statement copies them from
// the staging database (a statement per chunk would make FTS5 write out its
// pending terms at every statement, see --trigger-floor). The connection
// journals and syncs as the pass's does (WAL, synchronous NORMAL).
void plain_trigger_floor(const fs::path& path, const fs::path& staging) {
  auto opened = mvl::SqliteConnection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!opened.ok()) fail("open floor", opened.error());
  mvl::SqliteConnection db = std::move(opened).value();
  if (auto done = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                          "CREATE TABLE chunks(id INTEGER PRIMARY KEY, rel_path TEXT NOT NULL, "
                          "heading TEXT, ord INTEGER, "
                          "char_start INTEGER, char_end INTEGER, text TEXT NOT NULL, source_uuid "
                          "TEXT, filed_at INTEGER, section TEXT);"
                          "CREATE VIRTUAL TABLE chunks_fts USING fts5(text, heading, "
                          "content='chunks', content_rowid='id', "
                          "tokenize='unicode61 remove_diacritics 2');"
                          "CREATE TRIGGER chunks_ai AFTER INSERT ON chunks BEGIN "
                          "INSERT INTO chunks_fts(rowid, text, heading) VALUES (new.id, new.text, "
                          "new.heading); END;");
      !done.ok()) {
    fail("floor schema", done.error());
  }
  auto attach = db.prepare("ATTACH DATABASE ?1 AS staging");
  if (!attach.ok()) fail("attach", attach.error());
  attach->bind(1, staging.string());
  if (auto done = attach->run(); !done.ok()) fail("attach", done.error());
  if (auto done = db.exec("BEGIN; INSERT INTO main.chunks SELECT * FROM staging.chunks ORDER BY "
                          "id; COMMIT; DETACH DATABASE staging");
      !done.ok()) {
    fail("floor insert", done.error());
  }
}

// One run of the mvl-index program beside this one over `project`, its
// database under `db_root`: keyword-only, or with the model in `model`.
// With `peak`, under GNU time (/usr/bin/time -f %M) for the peak resident
// memory (KiB): a child started straight from this large process would
// count this process's memory too (the kernel keeps the peak of the memory
// it replaces at exec). Without, started straight from here and timed
// from the fork to the end of the child (the program's start and end
// counted, as a user waits for them).
struct ProgramRun {
  double wall = 0;
  long peak_kib = 0;
  std::string out;  // the pass's counts
};

ProgramRun run_mvl_index(const fs::path& project, const fs::path& db_root, bool peak,
                         const std::optional<fs::path>& model = std::nullopt) {
  const auto exe_dir = mvl::executable_dir();
  if (!exe_dir) fail("mvl-index", "no executable folder");
  const std::string program = (*exe_dir / "mvl-index").string();
  mvl::ChildCommand cmd;
  if (peak) {
    if (!fs::exists("/usr/bin/time")) return {};
    cmd.program = "/usr/bin/time";
    cmd.args = {"-f", "%M", program, "--project", project.string()};
  } else {
    cmd.program = program;
    cmd.args = {"--project", project.string()};
  }
  for (auto& [name, value] : mvl::current_environment()) {
    if (name != "MVL_DB_ROOT" && name != "MVL_MODEL_DIR") cmd.env.emplace_back(name, value);
  }
  cmd.env.emplace_back("MVL_DB_ROOT", db_root.string());
  // Without a model, a model folder that does not exist: the pass is keyword-only.
  cmd.env.emplace_back("MVL_MODEL_DIR", model ? model->string() : (db_root / "no-model").string());
  cmd.time_limit = std::chrono::minutes(30);
  const auto start = Clock::now();
  auto run = mvl::run_child(cmd);
  const double wall = seconds_since(start);
  if (!run.ok()) fail("mvl-index", run.error());
  if (!run->succeeded()) fail("mvl-index", run->err);
  ProgramRun out;
  out.wall = wall;
  out.out = run->out;
  while (!out.out.empty() && out.out.back() == '\n') out.out.pop_back();
  if (peak) {
    // The last line of standard error is the figure.
    std::string err = run->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    out.peak_kib = std::strtol(err.substr(err.rfind('\n') + 1).c_str(), nullptr, 10);
  }
  return out;
}

// "40k" for 40,000 files.
std::string size_label(std::size_t files) {
  return files % 1000 == 0 ? fmt::format("{}k", files / 1000) : std::to_string(files);
}

// "10000,40000" as sizes; naught and what is no number are left out.
std::vector<std::size_t> parse_sizes(std::string_view list) {
  std::vector<std::size_t> sizes;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::size_t n = static_cast<std::size_t>(
        std::strtoull(std::string(list.substr(0, comma)).c_str(), nullptr, 10));
    if (n > 0) sizes.push_back(n);
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return sizes;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The unchanged pass against its floor: a second mvl-index over the
// database of a first one, nothing changed, and reading and hashing every
// file on one thread, taking turns `runs` times; the medians.
struct UnchangedFigures {
  double pass = 0;
  double hash = 0;
  std::string counts;  // the last pass's line
  std::string load_before, load_after;
};

UnchangedFigures unchanged_pass(const fs::path& project, const std::vector<std::string>& rel_paths,
                                const fs::path& db_root, int runs) {
  UnchangedFigures out;
  out.load_before = mvl::bench::load_average();
  std::vector<double> passes, hashes;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    read_and_hash(project, rel_paths);
    hashes.push_back(seconds_since(start));
    const ProgramRun pass = run_mvl_index(project, db_root, false);
    passes.push_back(pass.wall);
    out.counts = pass.out;
  }
  out.pass = median(passes);
  out.hash = median(hashes);
  out.load_after = mvl::bench::load_average();
  return out;
}

// The number of distinct terms of the full-text index.
std::int64_t distinct_terms(mvl::SqliteConnection& db) {
  if (auto made = db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_vocab USING "
                          "fts5vocab(main, chunks_fts, row)");
      !made.ok()) {
    fail("fts5vocab", made.error());
  }
  auto statement = db.prepare("SELECT count(*) FROM temp.bench_vocab");
  if (!statement.ok()) fail("fts5vocab", statement.error());
  auto row = statement->step();
  if (!row.ok() || !*row) fail("fts5vocab", "no row");
  return statement->column_int64(0);
}

// The tokenizer a test model is made from: the fixture of the checkout,
// seen from the current folder or from the build folder of this program.
fs::path fixture_tokenizer() {
  const fs::path rel = "tests/fixtures/tokenizers/unigram_spm.json";
  if (fs::exists(rel)) return fs::absolute(rel);
  if (const auto exe_dir = mvl::executable_dir()) {
    if (fs::exists(exe_dir->parent_path() / rel)) return exe_dir->parent_path() / rel;
  }
  fail("tokenizer",
       "tests/fixtures/tokenizers/unigram_spm.json not found; give --tokenizer or --model");
}

// A test model of 256 dimensions, the width of the real model, written to `out`.
void make_test_model(const fs::path& tokenizer, std::optional<std::uint64_t> vocab,
                     const fs::path& out) {
  const auto exe_dir = mvl::executable_dir();
  if (!exe_dir) fail("make-test-model", "no executable folder");
  mvl::ChildCommand cmd;
  cmd.program = (*exe_dir / "make-test-model").string();
  if (!fs::exists(cmd.program)) fail(cmd.program, "missing: build the make-test-model target");
  cmd.args = {"--tokenizer", tokenizer.string(), "--out", out.string(), "--dim", "256"};
  if (vocab) cmd.args.insert(cmd.args.end(), {"--vocab", std::to_string(*vocab)});
  cmd.env = mvl::current_environment();
  cmd.time_limit = std::chrono::minutes(10);
  auto run = mvl::run_child(cmd);
  if (!run.ok()) fail("make-test-model", run.error());
  if (!run->succeeded()) fail("make-test-model", run->err);
}

// Every chunk text of the project, embedded in batches of the embedder's
// size, or with one call per file, as a pass makes them.
void embed_all(const mvl::TextEmbedder& embedder, const std::vector<FloorFile>& files,
               bool per_file) {
  std::vector<std::string> batch;
  std::size_t vectors = 0;
  auto flush = [&] {
    auto answer = embedder.embed(batch);
    if (!answer.ok()) fail("embed", answer.error());
    vectors += answer->size();
    batch.clear();
  };
  for (const FloorFile& file : files) {
    for (const auto& item : file.chunks) {
      batch.push_back(item.chunk.text);
      if (batch.size() == mvl::kEmbedBatchSize) flush();
    }
    if (per_file && !batch.empty()) flush();
  }
  if (!batch.empty()) flush();
  if (vectors == 0) std::fprintf(stderr, "nothing embedded\n");
}

void row(std::string_view what, const Best& best, std::size_t files, std::string_view note = {}) {
  std::printf("%-40s %8.3f s %8.3f s cpu %9.0f files/s  %.*s\n", std::string(what).c_str(),
              best.wall, best.cpu, best.wall > 0 ? static_cast<double>(files) / best.wall : 0.0,
              static_cast<int>(note.size()), note.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {10000, 40000};
  if (const char* setting = std::getenv("MVL_INDEX_BENCH_SIZES"); setting && *setting)
    sizes = parse_sizes(setting);
  int repeat = 3;
  int unchanged_runs = 5;
  std::uint64_t seed = 20240611;
  std::optional<fs::path> model_dir, tokenizer;
  std::optional<std::uint64_t> vocab;
  bool with_embedding = false;
  bool trigger_floor = false;
  bool pass_only = false;       // one first pass per size, nothing else (for profiling)
  bool unchanged_only = false;  // the program's passes only
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--sizes" || arg == "--files") && i + 1 < argc) {
      sizes = parse_sizes(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (arg == "--unchanged-runs" && i + 1 < argc) {
      unchanged_runs = std::atoi(argv[++i]);
    } else if (arg == "--model" && i + 1 < argc) {
      model_dir = fs::path(argv[++i]);
    } else if (arg == "--trigger-floor") {
      trigger_floor = true;
    } else if (arg == "--pass-only") {
      pass_only = true;
    } else if (arg == "--unchanged-only") {
      unchanged_only = true;
    } else if (arg == "--with-embedding") {
      with_embedding = true;
    } else if (arg == "--tokenizer" && i + 1 < argc) {
      tokenizer = fs::path(argv[++i]);
    } else if (arg == "--vocab" && i + 1 < argc) {
      vocab = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: index_bench [--sizes N,N,...] [--seed S] [--repeat R] "
                   "[--unchanged-runs R] [--trigger-floor] [--pass-only | --unchanged-only]\n"
                   "                   [--model <folder> | --with-embedding [--tokenizer <file>] "
                   "[--vocab N]]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes.push_back(10000);
  std::sort(sizes.begin(), sizes.end());
  if (repeat < 1) repeat = 1;
  if (unchanged_runs < 1) unchanged_runs = 1;

  auto scratch = mvl::TempDir::create("mvl-index-bench-");
  if (!scratch.ok()) fail("temporary folder", scratch.error());

  // The model of the first passes with embedding: the one given, else a
  // test model of 256 dimensions (none when make-test-model is not built).
  const bool embed_here = with_embedding || model_dir.has_value();
  std::optional<fs::path> program_model = model_dir;
  if (!program_model && !pass_only && !unchanged_only) {
    const auto exe_dir = mvl::executable_dir();
    if (exe_dir && fs::exists(*exe_dir / "make-test-model")) {
      program_model = scratch->path() / "model";
      const auto made_at = Clock::now();
      make_test_model(tokenizer ? *tokenizer : fixture_tokenizer(), vocab, *program_model);
      std::printf("test model (dim 256) made in %.2f s\n", seconds_since(made_at));
    } else if (with_embedding) {
      fail("make-test-model", "missing: build the make-test-model target");
    } else {
      std::printf("no make-test-model beside this program: no first pass with the model\n");
    }
  }

  struct SizeFigures {
    std::size_t files = 0;
    Best first, floor, heavy;
    double ratio_best = 0;  // the best per-run ratio of the pass to the floor
    long peak_kib = 0;
    long model_peak_kib = 0;
    UnchangedFigures unchanged;
  };
  std::vector<SizeFigures> figures;

  for (std::size_t size_index = 0; size_index < sizes.size(); ++size_index) {
    const std::size_t files = sizes[size_index];
    const bool smallest = size_index == 0;
    const int runs = files >= 100000 ? 1 : repeat;
    const Generated generated = generate(files, seed);
    const fs::path& project = generated.project;
    std::printf(
        "== %zu Markdown files of real prose, %.1f MB (%.1f MiB), %s; best of %d runs; %s\n"
        "corpus: %s\n",
        generated.rel_paths.size(), static_cast<double>(generated.bytes) / 1e6,
        static_cast<double>(generated.bytes) / (1024.0 * 1024.0),
        generated.fresh ? fmt::format("generated in {:.1f} s", generated.seconds).c_str()
                        : "from the cache",
        runs, mvl::bench::load_average().c_str(), generated.summary.c_str());
    std::fflush(stdout);

    read_and_hash(project, generated.rel_paths);
    Best hash;
    if (smallest) {
      for (int r = 0; r < repeat; ++r)
        hash.run([&] { read_and_hash(project, generated.rel_paths); });
    }

    if (pass_only) {
      const fs::path only = scratch->path() / "only";
      mvl::SqliteConnection db = open_db(only / "knowledge.db");
      Best one;
      one.run([&] { pass(db, project); });
      row("first pass (keyword-only)", one, files);
      db.close();
      fs::remove_all(only);
      continue;
    }

    SizeFigures size;
    size.files = files;
    {
      // The keyword-only first pass of the program, then its unchanged
      // passes over the same database; then a first pass with the model.
      const fs::path program_db = scratch->path() / "program-db";
      size.peak_kib = run_mvl_index(project, program_db, true).peak_kib;
      size.unchanged = unchanged_pass(project, generated.rel_paths, program_db, unchanged_runs);
      fs::remove_all(program_db);
      if (program_model) {
        size.model_peak_kib = run_mvl_index(project, program_db, true, program_model).peak_kib;
        fs::remove_all(program_db);
      }
    }

    if (unchanged_only) {
      const UnchangedFigures& u = size.unchanged;
      std::printf(
          "unchanged pass at %s: %.2f× one-thread read-and-hash (target ≤ 1.2×)\n"
          "  mvl-index %.3f s, read-and-hash %.3f s, medians of %d runs; %s; %s -> %s\n\n",
          size_label(files).c_str(), u.pass / u.hash, u.pass, u.hash, unchanged_runs,
          u.counts.c_str(), u.load_before.c_str(), u.load_after.c_str());
      std::fflush(stdout);
      continue;
    }

    // The model is loaded after the memory of a keyword-only pass is taken.
    std::optional<mvl::Embedder> embedder;
    if (smallest && embed_here && program_model) {
      const auto loaded_at = Clock::now();
      auto loaded = mvl::load_embedder(*program_model);
      if (!loaded.ok()) fail("model", loaded.error());
      embedder.emplace(std::move(loaded).value());
      std::printf("model %s: %llu dimensions, %zu token ids, loaded in %.2f s\n",
                  program_model->c_str(), static_cast<unsigned long long>(embedder->dim()),
                  embedder->model().embeddings().rows(), seconds_since(loaded_at));
    }

    const std::vector<FloorFile> prepared = floor_files(project, generated.rel_paths);
    const fs::path db_dir = scratch->path() / "db";
    const fs::path floor_dir = scratch->path() / "floor";
    const fs::path embed_db_dir = scratch->path() / "db-embedding";
    const fs::path staging = scratch->path() / "staging.db";
    fs::remove(staging);
    write_floor_staging(staging, prepared);
    Best floor_by_trigger, first_embedded, embed_only, embed_per_file;
    mvl::IndexStats first_stats, embedded_stats;
    mvl::SqliteConnection db;
    size.ratio_best = 1e9;
    for (int r = 0; r < runs; ++r) {
      db.close();
      fs::remove_all(db_dir);
      db = open_db(db_dir / "knowledge.db");
      const double first_before = size.first.wall;
      Best one_first, one_floor;
      one_first.run([&] { first_stats = pass(db, project); });
      size.first.wall = std::min(first_before, one_first.wall);
      size.first.cpu = std::min(size.first.cpu, one_first.cpu);

      fs::remove_all(floor_dir);
      fs::create_directories(floor_dir);
      one_floor.run([&] { plain_trigger_floor(floor_dir / "floor.db", staging); });
      size.floor.wall = std::min(size.floor.wall, one_floor.wall);
      size.floor.cpu = std::min(size.floor.cpu, one_floor.cpu);
      size.ratio_best = std::min(size.ratio_best, one_first.wall / one_floor.wall);

      fs::remove_all(floor_dir);
      {
        mvl::SqliteConnection floor_db = open_db(floor_dir / "knowledge.db");
        size.heavy.run([&] { bulk_insert_floor(floor_db, prepared, true); });
      }
      if (smallest && trigger_floor) {
        fs::remove_all(floor_dir);
        mvl::SqliteConnection floor_db = open_db(floor_dir / "knowledge.db");
        floor_by_trigger.run([&] { bulk_insert_floor(floor_db, prepared, false); });
      }

      if (embedder) {
        fs::remove_all(embed_db_dir);
        mvl::SqliteConnection embed_db = open_db(embed_db_dir / "knowledge.db");
        first_embedded.run([&] { embedded_stats = pass(embed_db, project, &*embedder); });
        embed_only.run([&] { embed_all(*embedder, prepared, false); });
        embed_per_file.run([&] { embed_all(*embedder, prepared, true); });
      }
    }
    fs::remove_all(floor_dir);
    fs::remove_all(embed_db_dir);
    fs::remove(staging);

    {
      std::size_t chunk_count = 0, chunk_bytes = 0;
      for (const FloorFile& file : prepared) {
        chunk_count += file.chunks.size();
        for (const auto& item : file.chunks) chunk_bytes += item.chunk.text.size();
      }
      std::printf(
          "%zu chunks, %.1f MB of chunk text, %lld distinct terms in the full-text index\n\n",
          chunk_count, static_cast<double>(chunk_bytes) / 1e6,
          static_cast<long long>(distinct_terms(db)));
    }
    std::printf("%-40s %10s %12s %15s\n", "", "wall", "processor", "");
    if (smallest) row("read and hash every file", hash, files);
    row("first pass (keyword-only)", size.first, files,
        fmt::format("indexed {} skipped {}", first_stats.indexed, first_stats.skipped));
    row("floor: SQLite's insert, FTS5 by trigger", size.floor, files,
        "chunks only, one statement and transaction");
    row("heavier floor: our tables, FTS5 at once", size.heavy, files,
        "files and chunks, one statement for FTS5");
    if (smallest && trigger_floor)
      row("heavier floor, our trigger per chunk", floor_by_trigger, files);
    if (embedder) {
      row("first pass (with embedding)", first_embedded, files,
          fmt::format("indexed {} skipped {}", embedded_stats.indexed, embedded_stats.skipped));
      std::size_t chunk_count = 0;
      for (const FloorFile& file : prepared) chunk_count += file.chunks.size();
      row("embed every chunk alone", embed_only, files,
          fmt::format("{} chunks, batches of 1024", chunk_count));
      row("embed every chunk, a call per file", embed_per_file, files);
    }

    if (smallest) {
      Best second, changed, single;
      mvl::IndexStats second_stats, changed_stats;
      for (int r = 0; r < repeat; ++r) second.run([&] { second_stats = pass(db, project); });
      const std::string changed_file = generated.rel_paths[generated.rel_paths.size() / 2];
      auto original = mvl::read_file_bytes(project / changed_file);
      if (!original.ok()) fail(changed_file, original.error());
      for (int r = 0; r < repeat; ++r) {
        std::ofstream(project / changed_file, std::ios::app)
            << "\n## Dopisane " << r << "\nNowy akapit na końcu pliku.\n";
        changed.run([&] { changed_stats = pass(db, project); });
      }
      for (int r = 0; r < repeat; ++r) {
        std::ofstream(project / changed_file, std::ios::app)
            << "Jeszcze jedno zdanie " << r << ".\n";
        single.run([&] {
          auto outcome =
              mvl::index_file(db, project, changed_file, mvl::extract_document_text, nullptr);
          if (!outcome.ok()) fail("index_file", outcome.error());
        });
      }
      // The cached project stays as it was written.
      std::ofstream(project / changed_file, std::ios::binary | std::ios::trunc) << *original;
      row("second pass, nothing changed", second, files,
          fmt::format("unchanged {}", second_stats.unchanged));
      row("pass after one file changed", changed, files,
          fmt::format("indexed {} unchanged {}", changed_stats.indexed, changed_stats.unchanged));
      std::printf("%-40s %8.1f ms\n", "index_file of the changed file", single.wall * 1000.0);
      std::printf("second pass / read-and-hash          %5.2f  (processor %.2f; in this process)\n",
                  second.wall / hash.wall, second.cpu / hash.cpu);
      if (embedder) {
        std::printf("first pass with / without embedding  %5.2f  (processor %.2f; target <= 1.5)\n",
                    first_embedded.wall / size.first.wall, first_embedded.cpu / size.first.cpu);
      }
    }
    std::printf(
        "first pass / floor                   %5.2f  (best single run %.2f; processor %.2f; target "
        "<= 1.3)\n",
        size.first.wall / size.floor.wall, size.ratio_best, size.first.cpu / size.floor.cpu);
    std::printf("first pass / heavier floor           %5.2f\n", size.first.wall / size.heavy.wall);
    std::printf("keyword-only first pass at %s: peak %.1f MiB (target <= 80 MiB, at 100k too)\n",
                size_label(files).c_str(), static_cast<double>(size.peak_kib) / 1024.0);
    {
      const UnchangedFigures& u = size.unchanged;
      std::printf(
          "unchanged pass at %s: %.2f× one-thread read-and-hash (target ≤ 1.2×)\n"
          "  mvl-index %.3f s, read-and-hash %.3f s, medians of %d runs taking turns; %s; %s "
          "-> %s\n",
          size_label(files).c_str(), u.pass / u.hash, u.pass, u.hash, unchanged_runs,
          u.counts.c_str(), u.load_before.c_str(), u.load_after.c_str());
    }
    if (program_model) {
      std::printf("first pass with the model at %s: peak %.0f MiB (target ≤ 300 MiB at 100k)\n",
                  size_label(files).c_str(), static_cast<double>(size.model_peak_kib) / 1024.0);
    }
    std::printf("%s\n\n", mvl::bench::load_average().c_str());
    std::fflush(stdout);
    db.close();
    fs::remove_all(db_dir);
    figures.push_back(size);
  }

  if (figures.size() > 1) {
    const SizeFigures& a = figures.front();
    const SizeFigures& b = figures.back();
    const double pass_growth = b.first.wall / a.first.wall;
    const double floor_growth = b.floor.wall / a.floor.wall;
    std::printf("summary           %10s %10s %10s %8s %12s %8s %10s %10s %10s\n", "files", "pass s",
                "floor s", "ratio", "heavier s", "ratio", "peak MiB", "unchanged", "model MiB");
    for (const SizeFigures& f : figures) {
      std::printf("                  %10zu %10.2f %10.2f %8.2f %12.2f %8.2f %10.1f %9.2f× %10.0f\n",
                  f.files, f.first.wall, f.floor.wall, f.first.wall / f.floor.wall, f.heavy.wall,
                  f.first.wall / f.heavy.wall, static_cast<double>(f.peak_kib) / 1024.0,
                  f.unchanged.pass / f.unchanged.hash,
                  static_cast<double>(f.model_peak_kib) / 1024.0);
    }
    std::printf(
        "growth %zu -> %zu files: pass x%.2f, floor x%.2f, heavier floor x%.2f; "
        "pass growth / floor growth %.2f (target <= 1.1)\n",
        a.files, b.files, pass_growth, floor_growth, b.heavy.wall / a.heavy.wall,
        pass_growth / floor_growth);
    for (const SizeFigures& f : figures) {
      std::printf("keyword-only first pass at %s: peak %.1f MiB (target <= 80 MiB)\n",
                  size_label(f.files).c_str(), static_cast<double>(f.peak_kib) / 1024.0);
    }
    std::printf("%s\n", mvl::bench::load_average().c_str());
  }
  return 0;
}
