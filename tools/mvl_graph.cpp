// mvl-graph: prints the link neighbours of one file of a project, as the
// project's index database records them.
//
//   mvl-graph [--project <dir> | --db <path>] <rel_path>
//
// One line per neighbour on standard output, outgoing links first:
//
//   kind <TAB> out|in <TAB> other file's path <TAB> title
//
// It only reads. Messages go to standard error. Exit codes: 0 on success
// (also without neighbours), 2 without a path or for a --project that is
// no folder, 1 when the database cannot be opened, the path is not in the
// index or the query fails.
#include "index/index_db.h"
#include "index/knowledge_index.h"
#include "index/search.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: mvl-graph [--project <dir> | --db <path>] <rel_path>\n"
    "(default: --project . — the central index of the current project)\n";

constexpr const char* kMissingIndexHint =
    "hint: run `mvl-index --project .` from the project folder, then retry\n";
constexpr const char* kDamagedIndexHint =
    "hint: the index is damaged; run `mvl-index --project .` from the project folder: it sets the "
    "damaged file aside and builds a new index\n";
constexpr const char* kUnknownFileHint =
    "hint: give the path relative to the project folder with / separators, as mvl-search prints "
    "it; "
    "a new file is in the index after `mvl-index --project .`\n";

// --help: the usage, then what each option does, with examples.
constexpr const char* kHelp = R"(
Lists the links of one file of a project as its index records them, one
line each, outgoing first:

  kind <TAB> out|in <TAB> other file's path <TAB> title

Links are the front matter's `belongs_to` (kind belongs_to) and
`related_to` (kind related_to), and the body's wiki links [[target]] or
[[target|alias]] (related_to). Markdown links [text](path) are not
followed. A link to no file has an empty path and its target as title.

  --project <dir>   the project folder whose index is read (default: .)
  --db <path>       an index database file (knowledge.db) instead
  <rel_path>        the file, relative to the project folder, with "/"
  --help            this text

Exit codes: 0 on success (also without links), 2 for a usage error or a
--project that is no folder, 1 when the index cannot be opened, the file is
not in it or the query fails.

Examples:
  mvl-graph notes/kickoff.md
  mvl-graph --project ~/Documents/mervoline-crewvault/Alpha _project.md
)";

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> project;
  std::optional<std::string> db_path;
  std::optional<std::string> rel_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--db" || arg == "--project") {
      std::optional<std::string> value;
      if (i + 1 < argc) value = argv[++i];
      (arg == "--db" ? db_path : project) = value;
    } else if (arg == "--help") {
      print(stdout, std::string(kUsage) + kHelp);
      return 0;
    } else if (arg.size() > 1 && arg.starts_with("--")) {
      continue;  // unknown options take no value
    } else if (!rel_path) {
      rel_path = std::string(arg);
    }
  }
  if (!rel_path) {
    print(stderr, kUsage);
    return 2;
  }
  if (project) {
    if (const std::optional<std::string> problem = mvl::project_folder_problem(*project)) {
      print(stderr, *problem + "\n");
      return 2;
    }
  }

  const fs::path path =
      db_path ? fs::path(*db_path) : mvl::index_db_path(fs::path(project ? *project : "."));
  auto db = mvl::open_index_db_readonly(path);
  if (!db.ok()) {
    print(stderr, fmt::format("db error: {}\n", db.error()));
    if (db.error().starts_with("index db not found")) print(stderr, kMissingIndexHint);
    if (mvl::is_corruption_error(db.error_record())) print(stderr, kDamagedIndexHint);
    return 1;
  }

  auto indexed = mvl::file_is_indexed(*db, *rel_path);
  if (!indexed.ok()) {
    print(stderr, fmt::format("neighbors error: {}\n", indexed.error()));
    return 1;
  }
  if (!*indexed) {
    print(stderr, fmt::format("file not in the index: {}\n", *rel_path));
    print(stderr, kUnknownFileHint);
    return 1;
  }

  auto neighbors = mvl::list_neighbors(*db, *rel_path);
  if (!neighbors.ok()) {
    print(stderr, fmt::format("neighbors error: {}\n", neighbors.error()));
    return 1;
  }
  std::string out;
  for (const mvl::FileNeighbor& n : *neighbors) {
    out += fmt::format("{}\t{}\t{}\t{}\n", n.kind, n.direction, n.rel_path.value_or(""), n.title);
  }
  print(stdout, out);
  return 0;
}
