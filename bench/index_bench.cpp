// Index passes over a synthetic project.
//
//   index_bench [--files N] [--repeat R]
//
// Writes N Markdown files (default 10,000) of 1 to 8 KiB, Polish and English
// prose under headings with front matter and wiki links, into a private
// temporary folder, and measures:
//   - reading and hashing every file (the floor of a pass that changes nothing);
//   - the first full pass, keyword-only, into a new database;
//   - a second pass with nothing changed;
//   - a pass after one file changed, and indexing that one file alone;
//   - SQLite's own bulk insert of the same files and chunks into a new
//     database with the same tables and triggers, in one transaction (the
//     floor that full-text indexing sets).
// Prints files per second, the ratios to the floors and the peak resident
// memory of a first pass (measured on an untimed pass made first). Each figure is the best of R runs (default 3). The folder is
// removed at the end.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/hash.h"
#include "index/chunk.h"
#include "index/extract.h"
#include "index/mvl_index.h"
#include "index/project_walk.h"
#include "platform/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPolish[] = {
    "zespół", "przygotował", "nowy", "plan", "budżetu", "na", "przyszły", "kwartał", "wdrożenie", "wymaga",
    "zgody", "zarządu", "oraz", "uzgodnień", "z", "działem", "prawnym", "źródła", "danych", "są",
    "rozproszone", "między", "arkuszami", "notatkami", "i", "pocztą", "żeby", "uniknąć", "opóźnień", "ustaliliśmy",
    "cotygodniowe", "spotkania", "przegląd", "ryzyk", "pokazał", "słabe", "punkty", "harmonogramu", "klient",
    "oczekuje", "raportu", "do", "końca", "miesiąca", "zadania", "przypisano", "osobom", "odpowiedzialnym", "gęślą",
    "jaźń", "zażółć", "łódź", "wniosków", "pomiarów", "jakości"};
const char* const kEnglish[] = {
    "the", "team", "reviewed", "the", "quarterly", "budget", "and", "agreed", "on", "a", "rollout", "plan",
    "for", "new", "customers", "sources", "of", "data", "are", "spread", "across", "spreadsheets", "notes",
    "mail", "threads", "we", "scheduled", "weekly", "reviews", "to", "avoid", "delays", "risk", "analysis",
    "showed", "weak", "points", "in", "schedule", "client", "expects", "report", "by", "end", "month",
    "tasks", "were", "assigned", "owners", "measurement", "quality", "findings", "decision", "follow-up"};

struct Generated {
  std::vector<std::string> rel_paths;
  std::uint64_t bytes = 0;
};

class Generator {
 public:
  explicit Generator(std::size_t files) : files_(files), rng_(20240611) {}

  // The folder of file i: most in notes/, the rest in the other standard
  // folders, the project folder and topic sub-folders.
  std::string rel_path(std::size_t i) const {
    const std::string name = fmt::format("note-{:05}.md", i);
    switch (i % 20) {
      case 0: return name;
      case 1: case 2: case 3: return "sources/" + name;
      case 4: return "deliverables/" + name;
      case 5: return "inbox/" + name;
      case 6: case 7: case 8: case 9: return fmt::format("topics/t{:02}/{}", i % 37, name);
      default: return "notes/" + name;
    }
  }

  std::string text(std::size_t i) {
    std::uniform_int_distribution<std::size_t> size_dist(1024, 8192);
    const std::size_t target = size_dist(rng_);
    const bool polish = i % 2 == 0;
    std::string out;
    if (i % 3 != 0) {
      out += fmt::format("---\ntype: note\nstate: active\nbelongs_to: \"[[note-{:05}]]\"\nrelated_to:\n  - \"[[{}]]\"\n---\n",
                         pick(files_), link_target());
    }
    out += fmt::format("# {} {}\n\n", polish ? "Notatka" : "Note", i);
    std::size_t section_left = next_section();
    while (out.size() < target) {
      if (section_left == 0) {
        out += fmt::format("\n{} {}\n\n", (rng_() % 3 == 0) ? "#" : "##", sentence(polish, 3));
        section_left = next_section();
      }
      std::string paragraph = sentence(polish, 8 + rng_() % 12) + ". " + sentence(polish, 6 + rng_() % 10);
      if (rng_() % 3 == 0) paragraph += fmt::format(" See [[{}]].", link_target());
      paragraph += "\n\n";
      section_left = paragraph.size() >= section_left ? 0 : section_left - paragraph.size();
      out += paragraph;
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return rng_() % n; }
  std::size_t next_section() { return 400 + rng_() % 1600; }

  // Bare names of other notes, paths into topic folders, and now and then
  // a note that does not exist.
  std::string link_target() {
    const std::size_t r = rng_() % 10;
    if (r < 6) return fmt::format("note-{:05}", pick(files_));
    if (r < 9) {
      std::size_t j = pick(files_);
      std::string path = rel_path(j);
      return path.substr(0, path.size() - 3);
    }
    return fmt::format("missing {}", pick(1000));
  }

  std::string sentence(bool polish, std::size_t words) {
    std::string out;
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0) out += ' ';
      out += polish ? kPolish[pick(std::size(kPolish))] : kEnglish[pick(std::size(kEnglish))];
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }

  std::size_t files_;
  std::mt19937_64 rng_;
};

Generated generate(const fs::path& project, std::size_t files) {
  Generator generator(files);
  Generated out;
  for (std::size_t i = 0; i < files; ++i) {
    std::string rel = generator.rel_path(i);
    const fs::path path = project / rel;
    fs::create_directories(path.parent_path());
    const std::string text = generator.text(i);
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    out.bytes += text.size();
    out.rel_paths.push_back(std::move(rel));
  }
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

[[noreturn]] void fail(std::string_view what, std::string_view error) {
  std::fprintf(stderr, "index_bench: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data());
  std::exit(1);
}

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

mvl::IndexStats pass(mvl::SqliteConnection& db, const fs::path& project) {
  auto stats = mvl::reindex_project(db, project, mvl::extract_document_text, nullptr);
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
void bulk_insert_floor(mvl::SqliteConnection& db, const std::vector<FloorFile>& files) {
  auto transaction = mvl::SqliteTransaction::begin(db);
  if (!transaction.ok()) fail("begin", transaction.error());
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
  if (auto done = transaction->commit(); !done.ok()) fail("commit", done.error());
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      files = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: index_bench [--files N] [--repeat R]\n");
      return 2;
    }
  }
  if (files == 0) files = 1;
  if (repeat < 1) repeat = 1;

  auto scratch = mvl::TempDir::create("mvl-index-bench-");
  if (!scratch.ok()) fail("temporary folder", scratch.error());
  const fs::path project = scratch->path() / "project";

  const auto generated_at = Clock::now();
  const Generated generated = generate(project, files);
  std::printf("index passes: %zu Markdown files, %.1f MiB, generated in %.2f s; best of %d runs\n\n", files,
              static_cast<double>(generated.bytes) / (1024.0 * 1024.0), seconds_since(generated_at), repeat);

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

  const std::vector<FloorFile> prepared = floor_files(project, generated.rel_paths);
  const fs::path floor_dir = scratch->path() / "floor";
  Best first, floor;
  mvl::IndexStats first_stats;
  mvl::SqliteConnection db;
  for (int r = 0; r < repeat; ++r) {
    db.close();
    fs::remove_all(db_dir);
    db = open_db(db_dir / "knowledge.db");
    first.run([&] { first_stats = pass(db, project); });

    fs::remove_all(floor_dir);
    mvl::SqliteConnection floor_db = open_db(floor_dir / "knowledge.db");
    floor.run([&] { bulk_insert_floor(floor_db, prepared); });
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

  std::printf("%-36s %10s %12s %15s\n", "", "wall", "processor", "");
  row("read and hash every file", hash, files);
  row("first pass (keyword-only)", first, files,
      fmt::format("indexed {} skipped {}", first_stats.indexed, first_stats.skipped));
  row("bulk insert floor (one transaction)", floor, files);
  row("second pass, nothing changed", second, files, fmt::format("unchanged {}", second_stats.unchanged));
  row("pass after one file changed", changed, files,
      fmt::format("indexed {} unchanged {}", changed_stats.indexed, changed_stats.unchanged));
  std::printf("%-36s %8.1f ms\n", "index_file of the changed file", single.wall * 1000.0);
  std::printf("\n");
  std::printf("second pass / read-and-hash    %5.2f  (processor %.2f; target <= 2.0)\n", second.wall / hash.wall,
              second.cpu / hash.cpu);
  std::printf("first pass / bulk-insert floor %5.2f  (processor %.2f; target <= 1.5)\n", first.wall / floor.wall,
              first.cpu / floor.cpu);
  std::printf("peak RSS of a first pass %.1f MiB (%.1f MiB before it; target < 200 MiB); of the whole run, "
              "with the floor's chunks in memory, %.1f MiB\n",
              static_cast<double>(rss_pass) / 1024.0, static_cast<double>(rss_start) / 1024.0,
              static_cast<double>(peak_rss_kib()) / 1024.0);
  return 0;
}
