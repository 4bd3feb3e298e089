// The console tools mvl-index, mvl-search and mvl-graph, run as programs
// from the build folder on a copy of a small project.
#include "core/json.h"
#include "index/index_db.h"
#include "os/child.h"
#include "os/folders.h"
#include "workspace/config.h"

#include "support/temp_env.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Compared whole with standard error on usage errors and with the opening of the --help text, so a
// wording change in the tool has to be made here too, together with the byte count checked in
// SearchUsageAndErrors.
constexpr const char* kSearchUsage =
    "usage: mvl-search [--project <dir> | --db <path>] \"<query>\" [--k N] [--mode "
    "keyword|semantic|hybrid] "
    "[--scope <section>] [--type <t>] [--state <s>] [--include-archived] [--json]\n"
    "(default: --project . — the central index of the current project)\n"
    "A query of more than 12 distinct words searches the 12 found in the fewest chunks.\n";
constexpr const char* kGraphUsage =
    "usage: mvl-graph [--project <dir> | --db <path>] <rel_path>\n"
    "(default: --project . — the central index of the current project)\n";
// Expected after the "index db not found" line of both mvl-search and mvl-graph, whether the
// database was named by --db or derived from a project folder.
constexpr const char* kHint =
    "hint: run `mvl-index --project .` from the project folder, then retry\n";

// The result of one tool run. The default code of -1 marks a run that gave no exit code, so a
// check for 0, 1 or 2 fails on it.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The tools sit in the build folder, one level above the test programs.
fs::path build_dir() {
  // MVL_BUILD_DIR, when set, is taken as it stands. Otherwise a test program in /b/tests gives /b.
  // If the program's own folder is unknown the path is empty, and the check in run() then looks
  // for the bare tool name.
  if (const char* dir = std::getenv("MVL_BUILD_DIR")) return dir;
  const auto exe = executable_dir();
  return exe ? exe->parent_path() : fs::path();
}

// Gives each test its own copy of the project and its own index root in a temporary folder. The
// tools are child processes, so a test steers them through arguments, the working folder and
// environment variables set here or in the test with ScopedEnv.
class ToolsTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // The base goes first because the lines below build their paths from dir().
    TempDirTest::SetUp();
    // Set in the test process itself, not only for the tools, so that index_db_path() called in a
    // test names the same database that the tools use.
    db_root_ = std::make_unique<test::ScopedEnv>("MVL_DB_ROOT", (dir() / "db").c_str());
    // The tools' texts in English unless a test says otherwise.
    for (const char* name : {"LC_ALL", "LC_MESSAGES"})
      language_.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
    // LANG has the lowest rank of the three variables, so it decides only because the two stronger
    // ones are given no value just before.
    language_.push_back(std::make_unique<test::ScopedEnv>("LANG", "C.UTF-8"));
    // Without the recursive option the subfolders such as notes and archive would not be filled.
    // Tests add and remove files in this copy, which leaves the shared fixture as it was.
    fs::copy(fs::path(MVL_FIXTURES_DIR) / "project-search", project(), fs::copy_options::recursive);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the variables are put back while the temporary folder is still
    // there, and the base comes last.
    language_.clear();
    db_root_.reset();
    TempDirTest::TearDown();
  }

  // The same folder that index() and search() name as the relative "P", since run() starts the
  // tools in dir() by default.
  fs::path project() const { return dir() / "P"; }

  // Runs a tool to its end and returns its exit code and both streams. An empty cwd means dir(),
  // which is why tests can pass relative names such as "P" or "none.db" and expect them unchanged
  // in messages.
  ToolRun run(const std::string& tool, const Args& args, const fs::path& cwd = {}) {
    const fs::path program = build_dir() / tool;
    // EXPECT rather than ASSERT here and below, because the fatal form can only be used in
    // functions that return void.
    EXPECT_TRUE(fs::exists(program)) << program << " is missing: build the tools";
    ChildCommand cmd;
    cmd.program = program.string();
    cmd.args = args;
    // Read at each call, so a ScopedEnv that a test creates between two runs affects the second
    // run only.
    cmd.env = current_environment();
    cmd.cwd = cwd.empty() ? dir() : cwd;
    cmd.time_limit = std::chrono::seconds(60);
    auto result = run_child(cmd);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    if (!result.ok()) return {};
    // A child that ended without an exit code is reported as -1, a value that none of the tests
    // expects.
    return {result->exit_code.value_or(-1), result->out, result->err};
  }

  ToolRun index() { return run("mvl-index", {"--project", "P"}); }

  // Takes a copy so that the project can be put in front: {"budżet", "--k", "0"} becomes --project
  // P budżet --k 0. The caller's options come last, which the tests of trailing options rely on.
  ToolRun search(Args args) {
    args.insert(args.begin(), {"--project", "P"});
    return run("mvl-search", args);
  }

  // A small model of the real layout, made by the build's make-test-model.
  fs::path make_model() {
    const fs::path out = dir() / "model";
    ToolRun made =
        run("make-test-model",
            {"--tokenizer", (fs::path(MVL_FIXTURES_DIR) / "tokenizers/unigram_spm.json").string(),
             "--out", out.string(), "--dim", "32"});
    // A failure is recorded but does not stop the caller, which still gets the path. Each call
    // runs the generator again.
    EXPECT_EQ(made.code, 0) << made.err;
    return out;
  }

  // The relative paths of the hits of a text output, in order.
  static std::vector<std::string> hit_paths(const std::string& text) {
    // For "• notes/a.md — Finanse" the bullet and its space take 4 bytes in UTF-8, so the path
    // starts at 4, the dash is found at 14 and 10 bytes are cut out. A file with two matching
    // chunks appears twice. The parsing relies on snippets that hold no bullet followed by a
    // space.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find("• ", at)) != std::string::npos) {
      at += std::string("• ").size();
      out.push_back(text.substr(at, text.find(" — ", at) - at));
    }
    return out;
  }

 private:
  // Held by pointer so that the variable can be set in SetUp, once dir() is usable, and restored
  // in TearDown before the folder goes.
  std::unique_ptr<test::ScopedEnv> db_root_;
  std::vector<std::unique_ptr<test::ScopedEnv>> language_;
};

TEST_F(ToolsTest, IndexUsageAndArguments) {
  // In the third case the trailing --project without a value clears the "P" given before it, so
  // the call is a usage error although that folder exists. In the last case a folder without the
  // option does not count.
  for (const Args& args :
       {Args{}, Args{"--project"}, Args{"--project", "P", "--project"}, Args{"P"}}) {
    ToolRun r = run("mvl-index", args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: mvl-index --project <dir>\n");
    EXPECT_EQ(r.out, "");
  }
  // A folder that does not exist, or a file, is refused, each with its own
  // text, and no index is made for it.
  test::write_file(dir() / "plain.txt", "not a folder\n");
  // The link itself exists but its target does not. The expected text is that of a missing folder,
  // so the check has to follow links.
  fs::create_symlink(dir() / "gone", dir() / "dangling");
  const std::pair<const char*, std::string> refused[] = {
      {"nowhere", "project dir not found: nowhere\n"},
      {"dangling", "project dir not found: dangling\n"},
      {"plain.txt",
       "not a folder: plain.txt (--project takes the project's folder, not a file in it)\n"},
  };
  for (const auto& [given, text] : refused) {
    for (const char* tool : {"mvl-index", "mvl-search", "mvl-graph"}) {
      // The extra "word" is the query for mvl-search, the path for mvl-graph and ignored by
      // mvl-index. Each tool thus has all it needs, and the folder is the only reason left to
      // refuse.
      ToolRun r = run(tool, {"--project", given, "word"});
      EXPECT_EQ(r.code, 2) << tool << " " << given;
      EXPECT_EQ(r.err, text) << tool;
      EXPECT_EQ(r.out, "");
    }
    // Looks at the folder that would hold the index, not just at the database file, so an empty
    // folder left behind fails as well.
    EXPECT_FALSE(fs::exists(index_db_path(dir() / given).parent_path()))
        << given << ": nothing created";
  }
}

// --help starts with the usage and explains every option, with an example;
// it goes to standard output and exits 0.
TEST_F(ToolsTest, HelpExplainsEveryOption) {
  // The first part of each list has to open the help text, the others may stand anywhere in it.
  // Some parts contain a line break, so wrapping the help text differently breaks the match.
  const std::pair<const char*, std::vector<std::string>> tools[] = {
      {"mvl-index",
       {"usage: mvl-index --project <dir>\n", "  --project <dir>", "node_modules", "MVL_DB_ROOT",
        "Exit codes:", "Example:\n  mvl-index --project "}},
      {"mvl-search",
       {kSearchUsage, "  --project <dir>", "  --db <path>", "  --k N", "  --mode M",
        "  --scope <section>", "  --type <t>", "  --state <s>", "  --include-archived", "  --json",
        "joined by OR", "\"haslo\" does not\nfind \"hasło\"", "no stemming",
        "quotes make no phrase", "Exit codes:", "Examples:\n  mvl-search "}},
      {"mvl-graph",
       {kGraphUsage, "  --project <dir>", "  --db <path>", "  <rel_path>", "wiki links",
        "Markdown links [text](path) are not\nfollowed", "Exit codes:", "Examples:\n  mvl-graph "}},
  };
  for (const auto& [tool, parts] : tools) {
    ToolRun help = run(tool, {"--help"});
    EXPECT_EQ(help.code, 0) << tool;
    EXPECT_EQ(help.err, "") << tool;
    EXPECT_TRUE(help.out.starts_with(parts.front())) << tool << ":\n" << help.out;
    for (const std::string& part : parts) {
      EXPECT_NE(help.out.find(part), std::string::npos) << tool << " lacks: " << part;
    }
  }
}

TEST_F(ToolsTest, IndexCountsNewUnchangedAndRemovedFiles) {
  ToolRun first = index();
  EXPECT_EQ(first.code, 0) << first.err;
  // The fixture project has six files that are indexed. The counts in the next steps are reckoned
  // from this number.
  EXPECT_EQ(first.out, "indexed=6 unchanged=0 skipped=0 removed=0\n");

  // Other arguments are ignored and the last --project wins.
  ToolRun second = run("mvl-index", {"--verbose", "--project", "--x", "extra", "--project", "P"});
  EXPECT_EQ(second.code, 0) << second.err;
  // Six unchanged files show that this run reached the index of the first one, so "P" was the
  // project used and not "--x".
  EXPECT_EQ(second.out, "indexed=0 unchanged=6 skipped=0 removed=0\n");

  fs::remove(project() / "notes/lonely.md");
  test::write_file(project() / "notes/new.md", "# Nowa\n\nNowa notatka o budżecie.\n");
  ToolRun third = index();
  EXPECT_EQ(third.code, 0) << third.err;
  // Of the six files one was deleted and one added: 6 - 1 = 5 unchanged, 1 indexed and 1 removed.
  EXPECT_EQ(third.out, "indexed=1 unchanged=5 skipped=0 removed=1\n");
}

TEST_F(ToolsTest, ABrokenModelWarnsAndIndexesKeywordOnly) {
  // The folder exists but holds nothing, so loading is tried and fails. A model folder that does
  // not exist takes another path, see SearchSaysWhenItSearchedByKeywords.
  fs::create_directories(dir() / "empty-model");
  test::ScopedEnv model("MVL_MODEL_DIR", (dir() / "empty-model").c_str());
  ToolRun r = index();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "indexed=6 unchanged=0 skipped=0 removed=0\n");
  // Only the start and the end of the warning are checked; the path and the reason between them
  // depend on the run.
  EXPECT_NE(r.err.find("warning: embedder load failed (model2vec load "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(") → keyword-only index\n"), std::string::npos) << r.err;
}

TEST_F(ToolsTest, SearchPrintsHitsAsText) {
  ASSERT_EQ(index().code, 0);
  ToolRun r = search({"budżet"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // notes/a.md is the only live file with the word itself (the archived one
  // is left out; "budżetu" is another word to the full-text index).
  const std::string head = "• notes/a.md — Finanse\n  ";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  // The brackets mark the matched word. The query was in lower case, so letter case does not
  // matter, while the snippet keeps the spelling of the file.
  EXPECT_NE(r.out.find("[Budżet] na rok 2025"), std::string::npos) << r.out;
  // Searched from the end because the snippet is indented by two spaces as well and may itself
  // begin with a bracketed match. The last such line is the one with the position and the uuid.
  const std::size_t meta = r.out.rfind("\n  [");
  ASSERT_NE(meta, std::string::npos) << r.out;
  const std::string last = r.out.substr(meta + 1);
  // "  [start..end] uuid=<32 hex> §Finanse"
  ASSERT_TRUE(last.starts_with("  [")) << last;
  const std::size_t uuid = last.find("] uuid=");
  ASSERT_NE(uuid, std::string::npos) << last;
  EXPECT_NE(last.find(".."), std::string::npos);
  // "] uuid=" is 7 characters long and the uuid 32, so the rest starts at uuid + 39. Comparing the
  // whole rest also proves that nothing follows the section, thus that there was a single hit.
  EXPECT_EQ(last.substr(uuid + 7 + 32), " §Finanse\n") << last;

  EXPECT_EQ(hit_paths(search({"kawie"}).out), std::vector<std::string>{"notes/lonely.md"});
  // A limit of 0 is accepted and gives an empty result, not a usage error.
  EXPECT_EQ(search({"budżet", "--k", "0"}).out, "(no results)\n");
  EXPECT_EQ(search({"nicniepasuje"}).out, "(no results)\n");
  // Without hits the line follows the user's language: the configuration's
  // when it names one, else the environment's (LC_MESSAGES before LANG).
  {
    test::ScopedEnv polish("LC_MESSAGES", "pl_PL.UTF-8");
    EXPECT_EQ(search({"nicniepasuje"}).out, "(brak wyników)\n");
    // Changes the stored configuration from the test process, and the next tool run reads it.
    // LC_MESSAGES still asks for Polish here, so the English line proves that the configuration
    // wins.
    ASSERT_TRUE(update_config([](AppConfig& c) {
                  c.ui_locale = "en";
                  return true;
                }).ok());
    EXPECT_EQ(search({"nicniepasuje"}).out, "(no results)\n");
  }
  // The block above has ended and the environment is English again, so the Polish line can only
  // come from the configuration.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.ui_locale = "pl";
                return true;
              }).ok());
  EXPECT_EQ(search({"nicniepasuje"}).out, "(brak wyników)\n");
}

TEST_F(ToolsTest, SearchJsonIsStrictJsonWhateverTheText) {
  // The tab, the byte 0x01, the quotes and the backslash all have to be escaped inside a JSON
  // string, and the CR LF pair tests how line ends are handled.
  test::write_file(
      project() / "notes/ctrl.md",
      std::string("# Znaki\n\nkontrola\tznaków\x01 oraz \"cudzysłów\" i \\ ukośnik\r\nkoniec\n"));
  ASSERT_EQ(index().code, 0);

  ToolRun r = search({"kontrola", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The keys are compared as text, so their order is part of the format and not only their
  // presence.
  ASSERT_TRUE(
      r.out.starts_with("[{\"rel_path\":\"notes/ctrl.md\",\"heading\":\"Znaki\",\"snippet\":"))
      << r.out;
  ASSERT_TRUE(r.out.ends_with("}]\n")) << r.out;
  // The snippet spans a line break, which has to come out as an escape. The only real newline is
  // the one that ends the output.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line";
  auto parsed = json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << parsed.error() << "\n" << r.out;
  ASSERT_TRUE(parsed->is_array());
  ASSERT_EQ(parsed->size(), 1u);
  const json::Value& hit = (*parsed)[0];
  const std::string snippet = hit["snippet"].get<std::string>();
  // After parsing, the control characters are back as they were in the file, so they were escaped
  // and not dropped or replaced.
  EXPECT_NE(snippet.find("[kontrola]\tznaków\x01"), std::string::npos) << snippet;
  EXPECT_NE(snippet.find("\"cudzysłów\" i \\ ukośnik\nkoniec"), std::string::npos)
      << "CR dropped: " << snippet;
  EXPECT_EQ(hit["score"], 0);
  // A note that names no resource gives null. The source file searched for below gives its link as
  // a string.
  EXPECT_TRUE(hit["resource"].is_null());
  EXPECT_EQ(hit["section"], "Znaki");
  EXPECT_EQ(hit["source_uuid"].get<std::string>().size(), 32u);
  EXPECT_TRUE(hit["char_start"].is_number_integer());
  EXPECT_TRUE(hit["char_end"].is_number_integer());

  // The type is given in capitals here and as "Source" in SearchFiltersAndScope; both find the
  // source file.
  ToolRun source = search({"rekomendacje", "--json", "--type", "SOURCE"});
  auto sources = json::parse(source.out);
  ASSERT_TRUE(sources.ok()) << sources.error();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0]["resource"], "https://example.org/raport-roczny.pdf");

  // An empty result is still valid JSON: an empty array in place of the "(no results)" line.
  EXPECT_EQ(search({"budżet", "--json", "--k", "0"}).out, "[]\n");
  EXPECT_EQ(search({"nicniepasuje", "--json"}).out, "[]\n");
}

TEST_F(ToolsTest, SearchModesWithATestModel) {
  // The model has to be set before the project is indexed, otherwise the index holds no vectors
  // and the semantic searches below would fall back to keywords.
  test::ScopedEnv model("MVL_MODEL_DIR", make_model().c_str());
  ASSERT_EQ(index().code, 0);

  // Short names and any letter case are accepted, and an unknown mode such as "other" still
  // searches instead of ending in a usage error.
  for (const char* mode : {"keyword", "semantic", "hybrid", "KW", "Hybrid", "other"}) {
    ToolRun r = search({"budżet", "--mode", mode});
    EXPECT_EQ(r.code, 0) << mode << ": " << r.err;
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_FALSE(hit_paths(r.out).empty()) << mode << ": " << r.out;
  }
  // Words that occur nowhere: keyword search finds nothing, the vector
  // search still has neighbours, and hybrid fills up with them.
  EXPECT_EQ(search({"qqqq wwww", "--mode", "keyword"}).out, "(no results)\n");
  EXPECT_EQ(hit_paths(search({"qqqq wwww", "--mode", "semantic", "--k", "3"}).out).size(), 3u);
  // No --mode is given, so this also shows that hybrid is the default: a keyword search alone
  // would print no hits here.
  EXPECT_EQ(hit_paths(search({"qqqq wwww", "--k", "3"}).out).size(), 3u);
  // A scope holds in semantic mode too.
  for (const std::string& path :
       hit_paths(search({"qqqq", "--mode", "sem", "--scope", "Planning"}).out)) {
    // The word occurs in no file, so hits can only be vector neighbours. These could come from
    // anywhere in the project if the scope were applied to keyword hits alone.
    EXPECT_EQ(path, "notes/b.md");
  }
}

TEST_F(ToolsTest, SearchModelIsLoadedOnlyWhenNeeded) {
  ASSERT_EQ(index().code, 0);
  fs::create_directories(dir() / "empty-model");
  // Set after indexing, so that the searches and not the index run meet the broken model.
  test::ScopedEnv model("MVL_MODEL_DIR", (dir() / "empty-model").c_str());
  ToolRun keyword = search({"budżet", "--mode", "KEYWORD"});
  EXPECT_EQ(keyword.code, 0);
  // The same broken model stays unnoticed in keyword mode, whereas the hybrid search below warns
  // about it. An empty standard error is therefore the sign that no load was tried.
  EXPECT_EQ(keyword.err, "");
  ToolRun hybrid = search({"budżet"});
  EXPECT_EQ(hybrid.code, 0);
  EXPECT_TRUE(hybrid.err.starts_with("warning: embedder load failed (model2vec load "))
      << hybrid.err;
  EXPECT_TRUE(hybrid.err.ends_with(") → keyword-only\n")) << hybrid.err;
  // A failed load costs only the vector part: the exit code stays 0 and the hits are those of the
  // keyword search.
  EXPECT_EQ(hybrid.out, keyword.out);
}

TEST_F(ToolsTest, SearchSaysWhenItSearchedByKeywords) {
  const std::string no_model = "note: no embedding model found → searched by keywords only\n";
  const std::string no_vectors =
      "note: the index holds no vectors (it was built without the model) → searched by keywords "
      "only\n";
  // Has to come before index(), since the cases with a model below need an index that was built
  // without vectors.
  test::ScopedEnv unset_model("MVL_MODEL_DIR", (dir() / "no-such-model").c_str());
  ASSERT_EQ(index().code, 0);
  const std::string keyword = search({"budżet", "--mode", "keyword"}).out;
  struct Case {
    const char* mode;
    bool with_model;
    std::string err;
  };
  // Made only after the index, which therefore stays without vectors while a usable model is now
  // at hand.
  const fs::path model = make_model();
  // Each mode runs with and without the model. Semantic and hybrid name the part that is lacking,
  // first the model, then the vectors; keyword needs neither and stays silent.
  for (const Case& c : {Case{"semantic", false, no_model}, Case{"hybrid", false, no_model},
                        Case{"keyword", false, ""}, Case{"semantic", true, no_vectors},
                        Case{"hybrid", true, no_vectors}, Case{"keyword", true, ""}}) {
    test::ScopedEnv env("MVL_MODEL_DIR", (c.with_model ? model : dir() / "no-such-model").c_str());
    ToolRun r = search({"budżet", "--mode", c.mode});
    EXPECT_EQ(r.code, 0) << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode << (c.with_model ? " with the model" : "");
    EXPECT_EQ(r.out, keyword) << c.mode;
  }
  // Hybrid by default, not asked for: nothing to say.
  EXPECT_EQ(search({"budżet"}).err, "");
}

TEST_F(ToolsTest, SearchFiltersAndScope) {
  ASSERT_EQ(index().code, 0);
  using Paths = std::vector<std::string>;
  EXPECT_EQ(hit_paths(search({"budżet"}).out), Paths{"notes/a.md"});
  EXPECT_EQ(hit_paths(search({"budżet", "--include-archived", "--mode", "kw"}).out),
            (Paths{"archive/stary-budzet.md", "notes/a.md"}));
  // Adding the state to the query above leaves one of its two hits, so --state narrows the result
  // that --include-archived has widened.
  EXPECT_EQ(hit_paths(search({"budżet", "--include-archived", "--state", "ARCHIVED"}).out),
            Paths{"archive/stary-budzet.md"});
  // The three type filters below split these two hits: one source, one note and no topic.
  EXPECT_EQ(hit_paths(search({"budżetu"}).out).size(), 2u);
  EXPECT_EQ(hit_paths(search({"budżetu", "--type", "Source"}).out), Paths{"sources/raport.md"});
  EXPECT_EQ(hit_paths(search({"budżetu", "--type", "note"}).out), Paths{"notes/a.md"});
  EXPECT_EQ(hit_paths(search({"budżetu", "--type", "topic"}).out), Paths{});
  // The same path twice means two matching chunks of one file. The next check asks for the same
  // word in another section and gets nothing.
  EXPECT_EQ(hit_paths(search({"roadmap", "--scope", "Planning"}).out),
            (Paths{"notes/b.md", "notes/b.md"}));
  EXPECT_EQ(hit_paths(search({"roadmap", "--scope", "Finanse"}).out), Paths{});
  // Only the first positional argument is the query.
  EXPECT_EQ(hit_paths(search({"budżet", "herbata"}).out), Paths{"notes/a.md"});
  // Unlike mvl-graph, mvl-search does not skip an unknown option: it becomes the query itself, and
  // "budżet" is then an ignored second argument. Had the option been skipped, notes/a.md would be
  // found.
  EXPECT_EQ(search({"--nie-opcja", "budżet"}).out, "(no results)\n");
  // A value option as the last argument resets its setting.
  EXPECT_EQ(hit_paths(search({"budżet", "--include-archived", "--k", "1", "--k"}).out).size(), 2u);
}

// A file written with a UTF-8 byte-order mark keeps its first heading and
// its front matter (type and links).
TEST_F(ToolsTest, AByteOrderMarkIsNoPartOfTheText) {
  // Front matter counts only at the very start of a file, so a mark left in place would hide the
  // type and the link. The second file has no front matter and tests the same for a heading on the
  // first line.
  test::write_file(project() / "notes/bom.md",
                   "\xEF\xBB\xBF---\ntype: topic\nrelated_to: \"[[a]]\"\n---\n# Herbata\n\n"
                   "Zielona herbata na spotkaniach.\n");
  test::write_file(project() / "notes/bom-plain.md", "\xEF\xBB\xBF# Kawa\n\nCzarna kawa rano.\n");
  ASSERT_EQ(index().code, 0);
  const std::pair<const char*, const char*> headed[] = {{"herbata", "• notes/bom.md — Herbata\n"},
                                                        {"kawa", "• notes/bom-plain.md — Kawa\n"}};
  for (const auto& [word, line] : headed) {
    ToolRun found = search({word, "--k", "1"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_TRUE(found.out.starts_with(line)) << found.out;
  }
  EXPECT_EQ(hit_paths(search({"herbata", "--type", "topic"}).out),
            std::vector<std::string>{"notes/bom.md"});
  ToolRun links = run("mvl-graph", {"--project", "P", "notes/bom.md"});
  // The fields are separated by tabs: relation, direction, path and label. The link names only
  // "a", and the index has resolved it to notes/a.md.
  EXPECT_EQ(links.out, "related_to\tout\tnotes/a.md\tnote notes/a.md\n");
}

TEST_F(ToolsTest, SearchUsageAndErrors) {
  // Guards the expected text itself against an unnoticed edit. The size is in bytes, so the dash
  // counts as three.
  ASSERT_EQ(std::string(kSearchUsage).size(), 329u);
  // None of these leaves a query: blanks alone do not count as one, and "foo" is taken as the
  // value of --k.
  for (const Args& args :
       {Args{}, Args{"--json"}, Args{"   "}, Args{"--k", "foo"}, Args{"--project", "P"}}) {
    ToolRun r = run("mvl-search", args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, kSearchUsage);
    EXPECT_EQ(r.out, "");
  }

  // A folder that was never indexed.
  fs::create_directories(dir() / "fresh");
  ToolRun fresh = run("mvl-search", {"--project", "fresh", "foo"});
  EXPECT_EQ(fresh.code, 1);
  // A missing index ends with code 1, while usage errors and refused folders end with 2. The
  // message gives the full derived path here, but for --db below the path as it was typed.
  EXPECT_EQ(fresh.err, "db error: index db not found: " + index_db_path(dir() / "fresh").string() +
                           "\n" + kHint);
  EXPECT_EQ(fresh.out, "");
  EXPECT_FALSE(fs::exists(index_db_path(dir() / "fresh").parent_path())) << "nothing created";

  ToolRun no_file = run("mvl-search", {"--db", "none.db", "foo"});
  EXPECT_EQ(no_file.code, 1);
  EXPECT_EQ(no_file.err, std::string("db error: index db not found: none.db\n") + kHint);

  // Not a database: a damaged index, with the hint that rebuilds it.
  test::write_file(dir() / "garbage.db", std::string(4096, 'x'));
  ToolRun garbage = run("mvl-search", {"--db", "garbage.db", "foo"});
  EXPECT_EQ(garbage.code, 1);
  EXPECT_TRUE(garbage.err.starts_with("search error: index damaged (")) << garbage.err;
  EXPECT_NE(garbage.err.find("hint: the index is damaged"), std::string::npos) << garbage.err;

  // `--db` given and then cleared: the index of the working folder's project.
  ASSERT_EQ(index().code, 0);
  // The project was indexed as "P" from its parent folder and is now found as the working folder,
  // so both ways of naming it have to lead to the same index.
  ToolRun here = run("mvl-search", {"budżet", "--db", "none.db", "--db"}, project());
  EXPECT_EQ(here.code, 0) << here.err;
  EXPECT_EQ(hit_paths(here.out), std::vector<std::string>{"notes/a.md"});
}

TEST_F(ToolsTest, GraphListsOutgoingThenIncomingLinks) {
  ASSERT_EQ(index().code, 0);
  ToolRun a = run("mvl-graph", {"--project", "P", "notes/a.md"});
  EXPECT_EQ(a.code, 0) << a.err;
  // notes/b.md stands here twice because the two notes link to each other. The link to a note that
  // does not exist keeps its line, with an empty path and only the name as its label.
  EXPECT_EQ(a.out,
            "belongs_to\tout\t_project.md\tproject _project.md\n"
            "related_to\tout\tnotes/b.md\ttopic notes/b.md\n"
            "related_to\tout\t\tbrakująca-notatka\n"
            "related_to\tin\tnotes/b.md\ttopic notes/b.md\n");
  EXPECT_EQ(a.err, "");

  // Unknown options take no value; a second path is ignored; --db decides
  // the database.
  ToolRun b = run("mvl-graph", {"--verbose", "notes/b.md", "notes/a.md", "--db",
                                index_db_path(project()).string()});
  EXPECT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.out,
            "related_to\tout\tnotes/a.md\tnote notes/a.md\nrelated_to\tin\tnotes/a.md\tnote "
            "notes/a.md\n");

  ToolRun lonely = run("mvl-graph", {"--project", "P", "notes/lonely.md"});
  // A file in the index that has no links is a success with empty output, in contrast to a path
  // that the index does not hold, which ends with code 1.
  EXPECT_EQ(lonely.code, 0);
  EXPECT_EQ(lonely.out, "");

  EXPECT_EQ(run("mvl-graph", {"notes/a.md"}, project()).out, a.out)
      << "the working folder's project";
}

TEST_F(ToolsTest, GraphUsageAndErrors) {
  for (const Args& args : {Args{}, Args{"--project", "P"}, Args{"--db"}, Args{"--verbose"}}) {
    ToolRun r = run("mvl-graph", args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, kGraphUsage);
  }
  ASSERT_EQ(index().code, 0);
  // The database and the path are both good, so the missing project folder alone causes the
  // refusal: it is checked even when --db decides which database is read.
  ToolRun missing = run("mvl-graph", {"--project", "missing", "--db",
                                      index_db_path(project()).string(), "notes/a.md"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "project dir not found: missing\n");

  // A path the index does not hold (not the stored form, or no such file)
  // is not a file without links.
  for (const char* unknown : {"notes\\a.md", "./notes/a.md", "notes/none.md"}) {
    ToolRun r = run("mvl-graph", {"--project", "P", unknown});
    EXPECT_EQ(r.code, 1) << unknown;
    EXPECT_EQ(r.out, "") << unknown;
    EXPECT_TRUE(r.err.starts_with(std::string("file not in the index: ") + unknown + "\nhint: "))
        << r.err;
  }

  fs::create_directories(dir() / "fresh");
  ToolRun fresh = run("mvl-graph", {"notes/a.md"}, dir() / "fresh");
  EXPECT_EQ(fresh.code, 1);
  EXPECT_EQ(fresh.err, "db error: index db not found: " + index_db_path(dir() / "fresh").string() +
                           "\n" + kHint);
}

}  // namespace
// An index path that is no regular file is a clear error at once (a FIFO
// would block SQLite's open for ever); an index that lacks a table or a
// column of the schema is called damaged by the readers, with what to do,
// and is set aside and built anew by mvl-index.
TEST_F(ToolsTest, IndexFilesThatAreNotFilesOrLackTheSchema) {
  const fs::path fifo = dir() / "fifo.db";
  // No process opens the other end, so a tool that simply opened the path for reading would wait
  // for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir() / "folder.db");
  for (const auto& [path, kind] :
       {std::pair{fifo, "a FIFO"}, std::pair{dir() / "folder.db", "a folder"}}) {
    for (const char* tool : {"mvl-search", "mvl-graph"}) {
      const Args args = std::string(tool) == "mvl-search"
                            ? Args{"--db", path.string(), "foo"}
                            : Args{"--db", path.string(), "notes/a.md"};
      ToolRun r = run(tool, args);
      EXPECT_EQ(r.code, 1) << tool << " " << kind;
      EXPECT_NE(r.err.find(path.string()), std::string::npos) << tool << ": " << r.err;
      EXPECT_NE(r.err.find(std::string(" is ") + kind + ", not "), std::string::npos)
          << tool << ": " << r.err;
    }
  }

  // Each damage: a table dropped, a table made again without a column.
  for (const char* damage :
       {"DROP TABLE chunks", "DROP TABLE edges", "ALTER TABLE files DROP COLUMN resource"}) {
    // Removes the whole index root, so each round damages a newly built index and finds no file
    // set aside by the round before.
    fs::remove_all(dir() / "db");
    ASSERT_EQ(index().code, 0);
    {
      // Opened without the create flag, so a wrong path fails here instead of giving a new empty
      // database. The inner block closes the connection before the tools open the file.
      auto db = SqliteConnection::open(index_db_path(project()), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db.ok()) << db.error();
      ASSERT_TRUE(db->exec(damage).ok()) << damage;
    }
    // Ends before the word that tells a table from a column, so the same text fits all three kinds
    // of damage. Each tool puts its own words in front of it.
    const std::string damaged = "database disk image is malformed (schema incomplete: no such ";
    ToolRun refused = search({"budżet"});
    EXPECT_EQ(refused.code, 1) << damage;
    EXPECT_NE(refused.err.find("search error: index damaged (" + damaged), std::string::npos)
        << damage << ": " << refused.err;
    ToolRun graph = run("mvl-graph", {"--project", "P", "notes/a.md"});
    EXPECT_EQ(graph.code, 1) << damage;
    EXPECT_NE(graph.err.find("db error: " + damaged), std::string::npos)
        << damage << ": " << graph.err;
    for (const ToolRun* reader : {&refused, &graph}) {
      EXPECT_NE(reader->err.find("it sets the damaged file aside and builds a new index"),
                std::string::npos)
          << damage << ": " << reader->err;
    }
    ToolRun rebuilt = index();
    EXPECT_EQ(rebuilt.code, 0) << damage << ": " << rebuilt.err;
    EXPECT_NE(rebuilt.err.find("set aside"), std::string::npos) << damage << ": " << rebuilt.err;
    EXPECT_NE(rebuilt.err.find(damaged), std::string::npos) << damage << ": " << rebuilt.err;
    // This text would appear if the damage message had been wrapped in itself, with a second
    // "database disk image is malformed" inside the brackets.
    EXPECT_EQ(rebuilt.err.find("schema incomplete: database"), std::string::npos) << rebuilt.err;
    ToolRun found = search({"budżet"});
    EXPECT_EQ(found.code, 0) << damage << ": " << found.err;
    // The damage is really repaired: the new index answers the query just as an index of the
    // untouched project does.
    EXPECT_EQ(hit_paths(found.out), std::vector<std::string>{"notes/a.md"}) << damage;
  }
}

namespace {

// The libraries a program names in its dynamic section.
std::vector<std::string> needed_libraries(const fs::path& program) {
  // Reads the list from the program file with readelf, without starting the program. A line with
  // "Shared library: [libc.so.6]" gives "libc.so.6".
  ChildCommand cmd;
  cmd.program = "/usr/bin/readelf";
  cmd.args = {"--dynamic", "--wide", program.string()};
  cmd.env = current_environment();
  cmd.time_limit = std::chrono::seconds(60);
  auto result = run_child(cmd);
  EXPECT_TRUE(result.ok() && result->exit_code == 0) << program;
  std::vector<std::string> out;
  // The check above records a failure but does not leave the function, so the output must not be
  // read when the run itself failed.
  if (!result.ok()) return out;
  const std::string& text = result->out;
  for (std::size_t at = 0; (at = text.find("Shared library: [", at)) != std::string::npos;) {
    at += std::string("Shared library: [").size();
    out.push_back(text.substr(at, text.find(']', at) - at));
  }
  return out;
}

}  // namespace

// fmt's compiled part is built into the programs: none loads libfmt, and the
// two tools that start once per query load no C++ library at all.
TEST(ToolLibraries, NoProgramLoadsFmtAndTheQueryToolsNoCxxRuntime) {
  for (const char* tool : {"mvl-index", "mvl-search", "mvl-graph", "mvl-invoke", "mervoline"}) {
    SCOPED_TRACE(tool);
    const fs::path program = build_dir() / tool;
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the tools";
    const auto needed = needed_libraries(program);
    // With an empty list the loop below would check nothing and pass, so a failed readelf run or
    // an output of another form has to show up here.
    EXPECT_FALSE(needed.empty());
    for (const auto& lib : needed) {
      EXPECT_EQ(lib.find("libfmt"), std::string::npos) << lib;
      // Only these two have to do without the C++ runtime; the other programs may load it. The
      // name is searched for without its version suffix.
      if (std::string(tool) == "mvl-search" || std::string(tool) == "mvl-graph") {
        EXPECT_EQ(lib.find("libstdc++"), std::string::npos) << lib;
      }
    }
  }
}

}  // namespace mvl
