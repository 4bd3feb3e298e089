// Index passes over a project of real prose.
//
//   index_bench [--files N] [--seed S] [--repeat R]
//               [--model <folder> | --with-embedding [--tokenizer <file>] [--vocab N]]
//
// Has bench/make_corpus.py of the checkout write N Markdown files (default
// 10,000) of 1 to 8 KiB, Polish and English paragraphs of the manual pages
// that Debian's manpages, manpages-dev, manpages-pl and manpages-pl-dev
// install, under headings, with front matter and wiki links, into a private
// temporary folder (the same packages and seed S give the same files), and
// measures:
//   - reading and hashing every file (the floor of a pass that changes nothing);
//   - the first full pass, keyword-only, into a new database;
//   - a second pass with nothing changed;
//   - a pass after one file changed, and indexing that one file alone;
//   - SQLite's own bulk insert of the same files and chunks into a new
//     database with the same tables and triggers, in one transaction, the
//     full-text index filled by one statement (the floor that full-text
//     indexing sets); with --trigger-floor also the same insert with the
//     insert trigger indexing chunk by chunk.
// With a model (--model: an existing model folder; --with-embedding: a test
// model of 256 dimensions made by the make-test-model next to this program
// from tests/fixtures/tokenizers/unigram_spm.json of the checkout, or from
// --tokenizer, its vocabulary grown to N ids with --vocab), it also measures
//   - the first full pass with embedding, into a new database of its own,
//     taking turns with the keyword-only first pass;
//   - embedding every chunk of the project alone, in batches of 1024 and
//     with one call per file (what the model itself costs, without the
//     database).
// Prints the corpus's size, its chunks and the distinct terms of its
// full-text index, files per second, the ratios to the floors, the ratio of the
// first pass with embedding to the keyword-only one, and the peak resident
// memory of a first pass (measured on an untimed keyword-only pass made
// first). Each figure is the best of R runs (default 3). The folder is
// removed at the end.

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

#include "core/file_read.h"
#include "core/hash.h"
#include "index/chunk.h"
#include "index/embed/embedder.h"
#include "index/extract.h"
#include "index/index_db.h"
#include "index/project_walk.h"
#include "os/folders.h"
#include "os/tempdir.h"
#include "os/child.h"
#include "os/lookup.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view error) {
  std::fprintf(stderr, "index_bench: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data());
  std::exit(1);
}

struct Generated {
  std::vector<std::string> rel_paths;
  std::uint64_t bytes = 0;
  std::string summary;  // the generator's line: paragraphs, pages, package versions
};

// The corpus generator of the checkout, seen from the source folder this
// program was built from.
fs::path corpus_script() {
  const fs::path script = fs::path(MVL_SOURCE_DIR) / "bench/make_corpus.py";
  if (!fs::exists(script)) fail(script.string(), "missing");
  return script;
}

// The project of real prose (bench/make_corpus.py), then its walk.
Generated generate(const fs::path& project, std::size_t files, std::uint64_t seed) {
  mvl::ChildCommand cmd;
  const auto python = mvl::find_in_path("python3");
  if (!python) fail("python3", "not on the PATH");
  cmd.program = *python;
  cmd.args = {corpus_script().string(), "--out", project.string(), "--files", std::to_string(files), "--seed",
              std::to_string(seed)};
  cmd.env = mvl::current_environment();
  cmd.time_limit = std::chrono::minutes(10);
  auto run = mvl::run_child(cmd);
  if (!run.ok()) fail("make_corpus.py", run.error());
  if (!run->succeeded()) fail("make_corpus.py", run->err);
  Generated out;
  out.summary = run->out;
  while (!out.summary.empty() && out.summary.back() == '\n') out.summary.pop_back();
  out.rel_paths = mvl::walk_project(project).files;
  std::sort(out.rel_paths.begin(), out.rel_paths.end());
  for (const std::string& rel : out.rel_paths) out.bytes += fs::file_size(project / rel);
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of processor time (user and system) of this process.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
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

std::vector<FloorFile> floor_files(const fs::path& project, const std::vector<std::string>& rel_paths) {
  std::vector<FloorFile> files;
  files.reserve(rel_paths.size());
  for (const std::string& rel : rel_paths) {
    auto text = mvl::read_file_text(project / rel);
    if (!text.ok()) fail(rel, text.error());
    files.push_back({rel, mvl::blake3_hex(*text), mvl::chunk_source_uuids(rel, mvl::chunk_text(*text))});
  }
  return files;
}

// The same files and chunks, inserted by SQLite alone in one transaction.
// With `one_statement`, the chunks go in without the insert trigger and one
// statement then indexes them all in the full-text table (the fastest way
// SQLite fills it); otherwise the trigger indexes each chunk as it comes.
void bulk_insert_floor(mvl::SqliteConnection& db, const std::vector<FloorFile>& files, bool one_statement) {
  auto transaction = mvl::SqliteTransaction::begin(db);
  if (!transaction.ok()) fail("begin", transaction.error());
  if (one_statement) {
    if (auto dropped = mvl::drop_chunk_insert_trigger(db); !dropped.ok()) fail("drop trigger", dropped.error());
  }
  auto file_insert = db.prepare(
      "INSERT INTO files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status) "
      "VALUES(?1,?2,0,0,'md',0,?3,'ok')");
  auto chunk_insert = db.prepare(
      "INSERT INTO chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,filed_at,section) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,0,?8)");
  if (!file_insert.ok() || !chunk_insert.ok()) fail("prepare", "insert");
  for (const FloorFile& file : files) {
    file_insert->reset();
    file_insert->bind_all(file.rel, file.hash, static_cast<std::int64_t>(file.chunks.size()));
    if (auto done = file_insert->run(); !done.ok()) fail("insert", done.error());
    for (const auto& item : file.chunks) {
      const mvl::Chunk& c = item.chunk;
      chunk_insert->reset();
      chunk_insert->bind_all(file.rel, c.heading, c.ord, c.char_start, c.char_end, c.text, item.source_uuid,
                             c.section);
      if (auto done = chunk_insert->run(); !done.ok()) fail("insert", done.error());
    }
  }
  if (one_statement) {
    if (auto done = db.exec("INSERT INTO chunks_fts(rowid, text, heading) SELECT id, text, heading FROM chunks");
        !done.ok()) {
      fail("full-text insert", done.error());
    }
    if (auto made = mvl::restore_chunk_insert_trigger(db); !made.ok()) fail("trigger", made.error());
  }
  if (auto done = transaction->commit(); !done.ok()) fail("commit", done.error());
}

// The number of distinct terms of the full-text index.
std::int64_t distinct_terms(mvl::SqliteConnection& db) {
  if (auto made = db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_vocab USING fts5vocab(main, chunks_fts, row)");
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
  fail("tokenizer", "tests/fixtures/tokenizers/unigram_spm.json not found; give --tokenizer or --model");
}

// A test model of 256 dimensions, the width of the real model, written to `out`.
void make_test_model(const fs::path& tokenizer, std::optional<std::uint64_t> vocab, const fs::path& out) {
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
void embed_all(const mvl::TextEmbedder& embedder, const std::vector<FloorFile>& files, bool per_file) {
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
  std::printf("%-36s %8.3f s %8.3f s cpu %9.0f files/s  %.*s\n", std::string(what).c_str(), best.wall, best.cpu,
              best.wall > 0 ? static_cast<double>(files) / best.wall : 0.0, static_cast<int>(note.size()),
              note.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 10000;
  int repeat = 3;
  std::uint64_t seed = 20240611;
  std::optional<fs::path> model_dir, tokenizer;
  std::optional<std::uint64_t> vocab;
  bool with_embedding = false;
  bool trigger_floor = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      files = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (arg == "--model" && i + 1 < argc) {
      model_dir = fs::path(argv[++i]);
    } else if (arg == "--trigger-floor") {
      trigger_floor = true;
    } else if (arg == "--with-embedding") {
      with_embedding = true;
    } else if (arg == "--tokenizer" && i + 1 < argc) {
      tokenizer = fs::path(argv[++i]);
    } else if (arg == "--vocab" && i + 1 < argc) {
      vocab = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: index_bench [--files N] [--seed S] [--repeat R] [--trigger-floor]\n"
                   "                   [--model <folder> | --with-embedding [--tokenizer <file>] [--vocab N]]\n");
      return 2;
    }
  }
  if (files == 0) files = 1;
  if (repeat < 1) repeat = 1;

  auto scratch = mvl::TempDir::create("mvl-index-bench-");
  if (!scratch.ok()) fail("temporary folder", scratch.error());
  const fs::path project = scratch->path() / "project";

  const auto generated_at = Clock::now();
  const Generated generated = generate(project, files, seed);
  std::printf("index passes: %zu Markdown files of real prose, %.1f MB (%.1f MiB), generated in %.2f s; best of %d runs\n"
              "corpus: %s\n\n",
              generated.rel_paths.size(), static_cast<double>(generated.bytes) / 1e6,
              static_cast<double>(generated.bytes) / (1024.0 * 1024.0), seconds_since(generated_at), repeat,
              generated.summary.c_str());

  // The page cache is warm for every run. The first pass and the floor take
  // turns, so that both meet the same conditions of the machine.
  read_and_hash(project, generated.rel_paths);
  Best hash;
  for (int r = 0; r < repeat; ++r) hash.run([&] { read_and_hash(project, generated.rel_paths); });
  const long rss_start = peak_rss_kib();

  // One untimed first pass, before anything else holds memory, gives the
  // peak resident memory of a pass.
  const fs::path db_dir = scratch->path() / "db";
  {
    mvl::SqliteConnection warm = open_db(db_dir / "knowledge.db");
    pass(warm, project);
  }
  const long rss_pass = peak_rss_kib();

  // The model is loaded after the memory of a keyword-only pass is taken.
  std::optional<mvl::Embedder> embedder;
  if (with_embedding && !model_dir) {
    model_dir = scratch->path() / "model";
    const auto made_at = Clock::now();
    make_test_model(tokenizer ? *tokenizer : fixture_tokenizer(), vocab, *model_dir);
    std::printf("test model (dim 256) made in %.2f s\n", seconds_since(made_at));
  }
  if (model_dir) {
    const auto loaded_at = Clock::now();
    auto loaded = mvl::load_embedder(*model_dir);
    if (!loaded.ok()) fail("model", loaded.error());
    embedder.emplace(std::move(loaded).value());
    std::printf("model %s: %llu dimensions, %zu token ids, loaded in %.2f s\n\n", model_dir->c_str(),
                static_cast<unsigned long long>(embedder->dim()), embedder->model().embeddings().rows(),
                seconds_since(loaded_at));
  }

  const std::vector<FloorFile> prepared = floor_files(project, generated.rel_paths);
  const fs::path floor_dir = scratch->path() / "floor";
  const fs::path embed_db_dir = scratch->path() / "db-embedding";
  Best first, floor, floor_by_trigger, first_embedded, embed_only, embed_per_file;
  mvl::IndexStats first_stats, embedded_stats;
  mvl::SqliteConnection db;
  for (int r = 0; r < repeat; ++r) {
    db.close();
    fs::remove_all(db_dir);
    db = open_db(db_dir / "knowledge.db");
    first.run([&] { first_stats = pass(db, project); });

    fs::remove_all(floor_dir);
    {
      mvl::SqliteConnection floor_db = open_db(floor_dir / "knowledge.db");
      floor.run([&] { bulk_insert_floor(floor_db, prepared, true); });
    }
    if (trigger_floor) {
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

  Best second, changed, single;
  mvl::IndexStats second_stats, changed_stats;
  for (int r = 0; r < repeat; ++r) second.run([&] { second_stats = pass(db, project); });
  const std::string changed_file = generated.rel_paths[files / 2];
  for (int r = 0; r < repeat; ++r) {
    std::ofstream(project / changed_file, std::ios::app) << "\n## Dopisane " << r << "\nNowy akapit na końcu pliku.\n";
    changed.run([&] { changed_stats = pass(db, project); });
  }
  for (int r = 0; r < repeat; ++r) {
    std::ofstream(project / changed_file, std::ios::app) << "Jeszcze jedno zdanie " << r << ".\n";
    single.run([&] {
      auto outcome = mvl::index_file(db, project, changed_file, mvl::extract_document_text, nullptr);
      if (!outcome.ok()) fail("index_file", outcome.error());
    });
  }

  {
    std::size_t chunk_count = 0, chunk_bytes = 0;
    for (const FloorFile& file : prepared) {
      chunk_count += file.chunks.size();
      for (const auto& item : file.chunks) chunk_bytes += item.chunk.text.size();
    }
    std::printf("%zu chunks, %.1f MB of chunk text, %lld distinct terms in the full-text index\n\n", chunk_count,
                static_cast<double>(chunk_bytes) / 1e6, static_cast<long long>(distinct_terms(db)));
  }
  std::printf("%-36s %10s %12s %15s\n", "", "wall", "processor", "");
  row("read and hash every file", hash, files);
  row("first pass (keyword-only)", first, files,
      fmt::format("indexed {} skipped {}", first_stats.indexed, first_stats.skipped));
  row("bulk insert floor (one transaction)", floor, files, "full-text index filled by one statement");
  if (trigger_floor) row("bulk insert, chunk by chunk trigger", floor_by_trigger, files, "the trigger per chunk");
  if (embedder) {
    row("first pass (with embedding)", first_embedded, files,
        fmt::format("indexed {} skipped {}", embedded_stats.indexed, embedded_stats.skipped));
    std::size_t chunk_count = 0;
    for (const FloorFile& file : prepared) chunk_count += file.chunks.size();
    row("embed every chunk alone", embed_only, files, fmt::format("{} chunks, batches of 1024", chunk_count));
    row("embed every chunk, a call per file", embed_per_file, files);
  }
  row("second pass, nothing changed", second, files, fmt::format("unchanged {}", second_stats.unchanged));
  row("pass after one file changed", changed, files,
      fmt::format("indexed {} unchanged {}", changed_stats.indexed, changed_stats.unchanged));
  std::printf("%-36s %8.1f ms\n", "index_file of the changed file", single.wall * 1000.0);
  std::printf("\n");
  std::printf("second pass / read-and-hash    %5.2f  (processor %.2f; target <= 2.0)\n", second.wall / hash.wall,
              second.cpu / hash.cpu);
  std::printf("first pass / bulk-insert floor %5.2f  (processor %.2f; target <= 1.5)\n", first.wall / floor.wall,
              first.cpu / floor.cpu);
  if (embedder) {
    std::printf("first pass with / without embedding %5.2f  (processor %.2f; target <= 1.5)\n",
                first_embedded.wall / first.wall, first_embedded.cpu / first.cpu);
  }
  std::printf("peak RSS of a first pass %.1f MiB (%.1f MiB before it; target < 200 MiB); of the whole run, "
              "with the floor's chunks in memory, %.1f MiB\n",
              static_cast<double>(rss_pass) / 1024.0, static_cast<double>(rss_start) / 1024.0,
              static_cast<double>(peak_rss_kib()) / 1024.0);
  return 0;
}
