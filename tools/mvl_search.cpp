// mvl-search: searches the index database of one project and prints the
// hits on standard output, as text or as one line of JSON.
//
//   mvl-search [--project <dir> | --db <path>] "<query>" [--k N]
//              [--mode keyword|semantic|hybrid] [--scope <section>]
//              [--type <t>] [--state <s>] [--include-archived] [--json]
//
// It only reads. Messages go to standard error; a search given --mode
// semantic or hybrid that runs by keywords (no model, or an index without
// vectors) says so there. Exit codes: 0 when the
// search ran (also without hits), 2 without a query or for a --project that
// is no folder, 1 when the database cannot be opened or the search fails.
#include "core/json.h"
#include "core/json_record.h"
#include "core/text.h"
#include "core/unicode.h"
#include "embed/embedder.h"
#include "i18n/i18n.h"
#include "index/index_db.h"
#include "index/search.h"
#include "workspace/config.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDefaultK = 8;

constexpr const char* kUsage =
    "usage: mvl-search [--project <dir> | --db <path>] \"<query>\" [--k N] [--mode "
    "keyword|semantic|hybrid] "
    "[--scope <section>] [--type <t>] [--state <s>] [--include-archived] [--json]\n"
    "(default: --project . — the central index of the current project)\n"
    "A query of more than 12 distinct words searches the 12 found in the fewest chunks.\n";

// --help: the usage, then what each option does, with examples.
constexpr const char* kHelp = R"(
Searches the index of one project (built by mvl-index, kept current by the
desktop program) and prints the best chunks: path, heading, snippet.

  --project <dir>     the project folder whose index is searched (default: .)
  --db <path>         an index database file (knowledge.db) instead
  --k N               at most N hits (default 8)
  --mode M            keyword: full-text words ranked by bm25;
                      semantic: nearest chunks by meaning (needs the
                      embedding model and an index built with it);
                      hybrid (default): both lists fused; without a model
                      semantic and hybrid search by keywords (said on stderr)
  --scope <section>   only chunks under this level-1 heading ("# Section"),
                      compared exactly
  --type <t>          only files whose front matter says `type: <t>`, one of
                      note tasks topic event status source person project
                      deliverable (letter case ignored)
  --state <s>         only files whose front matter says `state: <s>`
                      (letter case ignored)
  --include-archived  also files with `state: archived` (left out otherwise)
  --json              one line of JSON: an array of {rel_path, heading,
                      snippet, score, char_start, char_end, source_uuid,
                      section, resource}
  --help              this text

The query: its words (two or more characters) joined by OR, each matched as
a whole word, case ignored and the marks of letters that split into a
base letter and a mark dropped ("budzet" finds "budżet"; "haslo" does not
find "hasło": "ł" does not split); no stemming ("plan" does not find
"plans"), and quotes make no phrase. More
than 12 distinct words: the 12 found in the fewest chunks.

Exit codes: 0 when the search ran (also without hits), 2 for a usage error
or a --project that is no folder, 1 when the index cannot be opened or the
search fails.

Examples:
  mvl-search "budget review"
  mvl-search --project ~/Documents/mervoline-crewvault/Alpha "risks" --k 3 --json
  mvl-search "deadline" --type tasks --mode keyword
)";

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

constexpr const char* kMissingIndexHint =
    "hint: run `mvl-index --project .` from the project folder, then retry\n";
constexpr const char* kDamagedIndexHint =
    "hint: the index is damaged; run `mvl-index --project .` from the project folder: it sets the "
    "damaged "
    "file aside and builds a new index\n";

// The error of a search, with what it means for the user and what to do.
void report_search_error(const mvl::Error& failure) {
  const std::string& error = failure.message;
  if (mvl::is_corruption_error(failure) || error.find("malformed") != std::string::npos ||
      error.find("not a database") != std::string::npos) {
    print(stderr, fmt::format("search error: index damaged ({})\n", error));
    print(stderr, kDamagedIndexHint);
  } else if (error.find("no such table") != std::string::npos) {
    print(stderr, fmt::format("search error: the index is not built yet or is being created ({})\n",
                              error));
    print(stderr, kMissingIndexHint);
  } else {
    print(stderr, fmt::format("search error: {}\n", error));
  }
}

struct Options {
  std::optional<std::string> project;
  std::optional<std::string> db;
  std::uint64_t k = kDefaultK;
  mvl::SearchMode mode = mvl::SearchMode::hybrid;
  bool mode_given = false;  // --mode with a value
  std::optional<std::string> scope;
  mvl::SearchFilters filters;
  bool json = false;
  bool help = false;
  std::optional<std::string> query;
};

// An unsigned decimal count, a leading "+" allowed; anything else is the
// default.
std::uint64_t parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultK;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultK;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return kDefaultK;
    value = value * 10 + digit;
  }
  return value;
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takes_value = arg == "--project" || arg == "--db" || arg == "--k" ||
                             arg == "--mode" || arg == "--scope" || arg == "--type" ||
                             arg == "--state";
    if (takes_value) {
      std::optional<std::string> value;
      if (i + 1 < argc) value = argv[++i];
      if (arg == "--project") {
        o.project = value;
      } else if (arg == "--db") {
        o.db = value;
      } else if (arg == "--k") {
        o.k = value ? parse_count(*value) : kDefaultK;
      } else if (arg == "--mode") {
        o.mode = value ? mvl::parse_search_mode(*value) : mvl::SearchMode::hybrid;
        o.mode_given = value.has_value();
      } else if (arg == "--scope") {
        o.scope = value;
      } else if (arg == "--type") {
        o.filters.type = value ? std::optional(mvl::unicode::to_lower(*value)) : std::nullopt;
      } else {
        o.filters.state = value ? std::optional(mvl::unicode::to_lower(*value)) : std::nullopt;
      }
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--include-archived") {
      o.filters.include_archived = true;
    } else if (arg == "--help") {
      o.help = true;
    } else if (!o.query) {
      o.query = std::string(arg);
    }
  }
  return o;
}

// Carriage returns are dropped from every text of a hit, so a CR LF line
// end reads as "\n"; the JSON writer escapes everything else as JSON
// requires, so the line is always valid JSON.
std::string without_cr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// Scores are positions: whole numbers, written without a fraction.
mvl::json::Value score_value(double score) {
  if (std::isfinite(score) && score == std::floor(score) && std::fabs(score) < 9.0e15) {
    return static_cast<std::int64_t>(score);
  }
  return score;
}

// One hit as the agents read it, keys in this order.
struct HitLine {
  std::string rel_path;
  std::string heading;
  std::string snippet;
  mvl::json::Value score;
  std::int64_t char_start = 0;
  std::int64_t char_end = 0;
  std::string source_uuid;
  std::string section;
  std::optional<std::string> resource;
};

constexpr auto json_record(HitLine*) {
  using R = HitLine;
  using namespace mvl::json::fields;
  return record("HitLine", required("rel_path", &R::rel_path), required("heading", &R::heading),
                required("snippet", &R::snippet), required("score", &R::score),
                required("char_start", &R::char_start), required("char_end", &R::char_end),
                required("source_uuid", &R::source_uuid), required("section", &R::section),
                nullable("resource", &R::resource));
}

std::string format_json(const std::vector<mvl::SearchHit>& hits) {
  std::vector<HitLine> lines;
  lines.reserve(hits.size());
  for (const mvl::SearchHit& hit : hits) {
    lines.push_back(
        HitLine{without_cr(hit.rel_path), without_cr(hit.heading), without_cr(hit.snippet),
                score_value(hit.score), hit.char_start, hit.char_end, without_cr(hit.source_uuid),
                without_cr(hit.section),
                hit.resource ? std::optional(without_cr(*hit.resource)) : std::nullopt});
  }
  // Writing fails only for a path that is not UTF-8; these are all texts.
  mvl::Result<std::string> text = mvl::json::write_compact(lines);
  return (text.ok() ? std::move(text).value() : std::string("[]")) + "\n";
}

// Without hits, the one line that says so, in the user's language (the
// configuration's, else the environment's; English by default).
std::string format_text(const std::vector<mvl::SearchHit>& hits) {
  if (hits.empty()) {
    const std::string locale =
        mvl::console_locale(mvl::load_config().ui_locale, mvl::environment_language());
    return mvl::translate(locale, "backend.noSearchHits") + "\n";
  }
  std::string out;
  for (const mvl::SearchHit& hit : hits) {
    out += fmt::format("• {} — {}\n  {}\n", hit.rel_path, hit.heading, hit.snippet);
    out += fmt::format("  [{}..{}] uuid={}{}\n", hit.char_start, hit.char_end, hit.source_uuid,
                       hit.section.empty() ? std::string() : " §" + hit.section);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_args(argc, argv);
  if (o.help) {
    print(stdout, std::string(kUsage) + kHelp);
    return 0;
  }
  if (!o.query || mvl::trim_whitespace(*o.query).empty()) {
    print(stderr, kUsage);
    return 2;
  }
  if (o.project) {
    if (const std::optional<std::string> problem = mvl::project_folder_problem(*o.project)) {
      print(stderr, *problem + "\n");
      return 2;
    }
  }

  const auto project = o.project ? std::optional<fs::path>(*o.project) : std::nullopt;
  const auto db_path = o.db ? std::optional<fs::path>(*o.db) : std::nullopt;
  // A keyword search reads only the FTS and row tables: no vector extension.
  const auto vectors = o.mode == mvl::SearchMode::keyword ? mvl::VectorAccess::not_needed
                                                          : mvl::VectorAccess::needed;
  const fs::path index_path = mvl::search_db_path(project, db_path);
  {
    std::error_code ec;
    if (fs::is_directory(index_path, ec)) {
      print(stderr, fmt::format("db error: {} is a folder, not an index database file\n",
                                index_path.string()));
      print(stderr,
            "hint: --db takes the path of knowledge.db; --project takes the project folder\n");
      return 1;
    }
  }
  // A keyword search never loads the model; other searches load it while
  // the index opens.
  std::optional<mvl::Result<mvl::Embedder>> loaded;
  bool model_found = false;
  struct Joined {
    std::thread thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } loader;
  if (o.mode != mvl::SearchMode::keyword) {
    if (auto model_dir = mvl::find_model_dir()) {
      model_found = true;
      auto load = [&loaded, dir = *model_dir] { loaded.emplace(mvl::load_embedder(dir)); };
      try {
        loader.thread = std::thread(load);
      } catch (const std::system_error&) {
        load();  // no thread to spare
      }
    }
  }

  auto db = mvl::open_index_db_readonly(index_path, vectors);
  if (!db.ok()) {
    if (mvl::is_corruption_error(db.error_record()) ||
        db.error().find("malformed") != std::string::npos ||
        db.error().find("not a database") != std::string::npos) {
      report_search_error(db.error_record());
      return 1;
    }
    print(stderr, fmt::format("db error: {}\n", db.error()));
    if (db.error().starts_with("index db not found")) print(stderr, kMissingIndexHint);
    return 1;
  }

  std::optional<mvl::Embedder> embedder;
  if (loader.thread.joinable()) loader.thread.join();
  if (loaded && loaded->ok()) {
    embedder.emplace(std::move(*loaded).value());
  } else if (loaded) {
    print(stderr,
          fmt::format("warning: embedder load failed ({}) → keyword-only\n", loaded->error()));
  }
  // A search by keywords alone reads the file mapped (see map_index_file).
  if (!embedder) mvl::map_index_file(*db);

  auto hits = mvl::search_index(*db, *o.query, o.k, o.mode, embedder ? &*embedder : nullptr,
                                o.scope, o.filters);
  if (!hits.ok()) {
    report_search_error(hits.error_record());
    return 1;
  }
  // A semantic or hybrid search asked for by name that ran by keywords (no
  // model, or an index without vectors) says so.
  if (o.mode_given && o.mode != mvl::SearchMode::keyword) {
    if (!model_found) {
      print(stderr, "note: no embedding model found → searched by keywords only\n");
    } else if (embedder && !mvl::index_has_vectors(*db)) {
      print(stderr,
            "note: the index holds no vectors (it was built without the model) → searched by "
            "keywords only\n");
    }
  }
  print(stdout, o.json ? format_json(*hits) : format_text(*hits));
  return 0;
}
