// mvl-index: brings the index database of one project up to date.
//
//   mvl-index --project <dir>
//
// Opens (and if needed creates) the project's database exactly as the
// desktop program's index worker does, loads the embedding model when one
// is found, runs one full pass, rebuilds the ranking data of frequent terms
// when the full-text index changed (index/rank/term_impacts.h; a failure there is
// a warning, searches then walk the rows), with a model brings the cells of
// the vector search up to date (index/chunk_vectors.h; one line on standard
// error when they were made again, a failure a warning) and prints the
// pass's counts on standard output:
//
//   indexed=N unchanged=N skipped=N removed=N
//
// Messages go to standard error; so does the progress of the pass (files
// done of the total, files per second), but only while standard error is a
// terminal. A database found damaged during the pass is set aside and the
// pass runs again on a new one. A project folder that does not exist (or is
// no folder) is refused before any database is made for it. Exit codes: 0
// after a pass, 2 without a project folder or for one that is no folder, 1
// when the database cannot be opened or the pass fails.
#include "embed/embedder.h"
#include "index/chunk_vectors.h"
#include "index/extract.h"
#include "index/index_db.h"
#include "index/project_walk.h"
#include "index/rank/term_impacts.h"
#include "workspace/guard.h"

#include <fmt/format.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: mvl-index --project <dir>\n";

// --help: the usage, then what the pass does, with an example.
constexpr const char* kHelp = R"(
Builds or refreshes the index of one project folder: one full pass, then
"indexed=N unchanged=N skipped=N removed=N" on standard output. Unchanged
files are recognised by their content and cost little.

  --project <dir>   the project folder (a folder of the workspace holding
                    _project.md); the index lives in the data folder
                    (~/.local/share/io.mervoline.desktop/db), or under
                    MVL_DB_ROOT
  --help            this text

Indexed: files with the extensions md markdown txt text csv htm html pdf
odt rtf docx pptx png jpg jpeg tiff (office files need pandoc, images and
scanned PDFs tesseract). Passed over: names beginning with "." (hidden
folders and files), folders named node_modules, links to folders, and
links to files outside the project.

Exit codes: 0 after a pass, 2 for a usage error or a --project that is
missing or no folder, 1 when the index cannot be opened or the pass fails.

Example:
  mvl-index --project ~/Documents/mervoline-crewvault/Alpha
)";

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The workspace root: the project's parent by components, without touching
// the disk. A single relative name has the empty parent; the root "/" and
// the empty text have none, and the project text itself is taken.
fs::path workspace_root_of(const fs::path& project) {
  const std::vector<std::string> parts = mvl::path_components(project);
  if (parts.empty() || (parts.size() == 1 && parts.front() == "/")) return project;
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return parent;
}

// The progress line on a terminal: rewritten in place at most five times a
// second, cleared at the end.
class TerminalProgress {
 public:
  TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1), started_(Clock::now()) {}
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() { clear(); }

  void update(std::size_t done, std::size_t total) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (done != total && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - started_).count();
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0.0;
    print(stderr,
          fmt::format("\r\x1b[Kindexing: {} / {} files, {:.0f} files/s", done, total, rate));
    shown_ = true;
  }
  void clear() {
    if (!shown_) return;
    print(stderr, "\r\x1b[K");
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point started_;
  Clock::time_point last_{};
};

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  // No exception ends the program unreported.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    print(stderr, "rebuild error: out of memory\n");
  } catch (const std::exception& error) {
    print(stderr, fmt::format("rebuild error: {}\n", error.what()));
  }
  return 1;
}

namespace {

int run(int argc, char** argv) {
  std::optional<std::string> project;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      print(stdout, std::string(kUsage) + kHelp);
      return 0;
    }
    if (arg != "--project") continue;
    if (i + 1 < argc) {
      project = argv[++i];
    } else {
      project.reset();
    }
  }
  if (!project) {
    print(stderr, kUsage);
    return 2;
  }

  const fs::path project_dir(*project);
  if (const std::optional<std::string> problem = mvl::project_folder_problem(*project)) {
    print(stderr, *problem + "\n");
    return 2;
  }
  auto db = mvl::open_project_index(workspace_root_of(project_dir), project_dir);
  if (!db.ok()) {
    print(stderr, fmt::format("db error: {}\n", db.error()));
    return 1;
  }
  // The file this run works on, should its pass find it damaged.
  const auto opened_file = mvl::index_file_identity(mvl::index_db_path(project_dir));

  std::optional<mvl::Embedder> embedder;
  if (auto model_dir = mvl::find_model_dir()) {
    auto loaded = mvl::load_embedder(*model_dir);
    if (loaded.ok()) {
      embedder.emplace(std::move(loaded).value());
    } else {
      print(stderr, fmt::format("warning: embedder load failed ({}) → keyword-only index\n",
                                loaded.error()));
    }
  }

  const mvl::TextEmbedder* const model = embedder ? &*embedder : nullptr;
  auto pass = [&]() {
    // The ranking data is then updated by the pass's own changes (a failure
    // only means a rebuild).
    (void)mvl::track_impact_changes(*db);
    TerminalProgress progress;
    return mvl::reindex_project(
        *db, project_dir, &mvl::extract_document_text, model,
        [&progress](std::size_t done, std::size_t total) { progress.update(done, total); });
  };
  auto stats = pass();
  if (!stats.ok() && mvl::is_corruption_error(stats.error_record())) {
    // The index is derived data: a damaged one is set aside and built anew.
    print(stderr, fmt::format("warning: index damaged ({}) → building a new one\n", stats.error()));
    const fs::path db_path = mvl::index_db_path(project_dir);
    db = mvl::Result<mvl::SqliteConnection>(mvl::Error{"closed"});
    if (auto aside = mvl::set_aside_damaged_index(db_path, opened_file); aside.ok() && *aside) {
      print(stderr, fmt::format("damaged index kept as {}\n", (*aside)->string()));
    }
    db = mvl::open_project_index(workspace_root_of(project_dir), project_dir);
    if (!db.ok()) {
      print(stderr, fmt::format("db error: {}\n", db.error()));
      return 1;
    }
    stats = pass();
  }
  if (!stats.ok()) {
    print(stderr, fmt::format("rebuild error: {}\n", stats.error()));
    return 1;
  }
  // The ranking data of the frequent terms, once the pass has committed; a
  // failure leaves searches walking the rows as before.
  if (auto impacts = mvl::refresh_term_impacts(*db); !impacts.ok()) {
    print(stderr, fmt::format("warning: ranking data not written ({})\n", impacts.error()));
  }
  // The cells of the vector search, once the vectors are in; a failure
  // leaves the search as it was (the bits pending: every vector compared).
  if (model != nullptr) {
    // The memory the pass's threads and the ranking data's readers freed
    // stays in their own arenas, where the cells' arrays (made on this
    // thread) cannot take it: given back first, it is not counted twice.
    (void)::malloc_trim(0);
    mvl::CellOptions grouping;
    grouping.on_rebuild = [](std::uint64_t chunks, std::uint64_t cells) {
      if (cells > 1)
        print(stderr, fmt::format("grouping {} vectors into {} cells for semantic search…\n",
                                  chunks, cells));
    };
    auto cells = mvl::refresh_vector_cells(*db, grouping);
    if (!cells.ok()) {
      print(stderr, fmt::format("warning: vector cells not written ({})\n", cells.error()));
    } else if (cells->rebuilt) {
      print(stderr,
            fmt::format("vector cells: {} over {} vectors in {:.1f} s (training {:.1f} s)\n",
                        cells->cells, cells->vectors, cells->seconds, cells->train_seconds));
    }
  }
  print(stdout, fmt::format("indexed={} unchanged={} skipped={} removed={}\n", stats->indexed,
                            stats->unchanged, stats->skipped, stats->removed));
  return 0;
}

}  // namespace
