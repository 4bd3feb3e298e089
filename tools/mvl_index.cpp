// mvl-index: brings the index database of one project up to date.
//
//   mvl-index --project <dir>
//
// Opens (and if needed creates) the project's database exactly as the
// desktop program's index worker does, loads the embedding model when one
// is found, runs one full pass and prints its counts on standard output:
//
//   indexed=N unchanged=N skipped=N removed=N
//
// Messages go to standard error. Exit codes: 0 after a pass, 2 without a
// project folder, 1 when the database cannot be opened or the pass fails.
#include "index/embed/embedder.h"
#include "index/extract.h"
#include "index/index_db.h"
#include "index/project_walk.h"
#include "workspace/guard.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: mvl-index --project <dir>\n";

void print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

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

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> project;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      print(stdout, kUsage);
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
  auto db = mvl::open_project_index(workspace_root_of(project_dir), project_dir);
  if (!db.ok()) {
    print(stderr, fmt::format("db error: {}\n", db.error()));
    return 1;
  }

  std::optional<mvl::Embedder> embedder;
  if (auto model_dir = mvl::find_model_dir()) {
    auto loaded = mvl::load_embedder(*model_dir);
    if (loaded.ok()) {
      embedder.emplace(std::move(loaded).value());
    } else {
      print(stderr, fmt::format("warning: embedder load failed ({}) → keyword-only index\n", loaded.error()));
    }
  }

  auto stats = mvl::reindex_project(*db, project_dir, &mvl::extract_document_text,
                                    embedder ? &*embedder : nullptr);
  if (!stats.ok()) {
    print(stderr, fmt::format("rebuild error: {}\n", stats.error()));
    return 1;
  }
  print(stdout, fmt::format("indexed={} unchanged={} skipped={} removed={}\n", stats->indexed, stats->unchanged,
                            stats->skipped, stats->removed));
  return 0;
}
