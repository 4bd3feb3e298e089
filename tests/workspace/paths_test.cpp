/*
 * Checks the path and listing helpers: splitting names into stem and extension, drawing filtered
 * items out of a folder, resolving links, and ordering paths, names and JSON entries. Tests of
 * pure functions use literals, while those that need a disk take their folder from the fixture's
 * dir(). The listing tests sort what they drain before comparing, because a folder may be read in
 * any order. Where order is part of the result, as in the sorts and in list_subfolder_entries, the
 * expected list spells it out.
 */
#include "workspace/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class PathsTest : public test::TempDirTest {};

TEST(NamesTest, StemsExtensionsAndFinalNames) {
  struct Case {
    const char* name;
    std::optional<std::string> stem;
    // An absent extension and an empty one are different results: "README" has none, while
    // "notes." has one that is empty.
    std::optional<std::string> extension;
  };
  // The last dot splits the name, so "a.b.md" gives "a.b" and "md". A leading dot does not split,
  // which makes ".profile" all stem.
  const Case cases[] = {
      {"Plan.md", "Plan", "md"},
      {"a.b.md", "a.b", "md"},
      {".profile", ".profile", std::nullopt},
      {"notes.", "notes", ""},
      {"README", "README", std::nullopt},
      {"..", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem_of(c.name), c.stem) << c.name;
    EXPECT_EQ(file_extension_of(c.name), c.extension) << c.name;
  }
  EXPECT_EQ(final_name("/ws/p/a.md"), "a.md");
  // Trailing slashes and "." parts are passed over before the last name is taken. A path that is
  // just the root, or ends in "..", has no final name.
  EXPECT_EQ(final_name("/ws/p/"), "p");
  EXPECT_EQ(final_name("/ws/p/."), "p");
  EXPECT_EQ(final_name("/"), std::nullopt);
  EXPECT_EQ(final_name("a/.."), std::nullopt);
  EXPECT_EQ(final_name(""), std::nullopt);
  // The lone byte 0xFF is not valid UTF-8, so the text form holds U+FFFD (EF BF BD) in its place.
  EXPECT_EQ(path_text(fs::path(std::string("/ws/a\xff.md"))), "/ws/a\xEF\xBF\xBD.md");
}

TEST_F(PathsTest, ListingFilters) {
  const fs::path f = dir() / "f";
  for (const char* name : {"a.md", "index.md", "_index.md", ".hidden.md", "b.MD", "d.txt",
                           "Plan.md", "plan.txt", "page-1.png", "page-2.PNG", ".png"}) {
    write_file(f / name, "x");
  }
  fs::create_directories(f / "c.md");
  fs::create_directories(f / "plan");

  // Opens a fresh listing per call, since draining one uses it up, and sorts by bytes, which puts
  // upper case before lower case.
  auto drain_names = [&](auto next) {
    std::vector<std::string> out;
    FolderListing listing(f);
    while (auto item = next(listing)) out.push_back(*item);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto drain_paths = [&](auto next) {
    std::vector<std::string> out;
    FolderListing listing(f);
    while (auto item = next(listing)) out.push_back(item->filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  // Index files, the hidden file and the folder c.md are left out, and so is b.MD, because the
  // extension is matched with its case.
  EXPECT_EQ(drain_names([](FolderListing& l) { return next_md_name_no_index(l); }),
            (std::vector<std::string>{"Plan.md", "a.md"}));
  EXPECT_EQ(drain_paths([](FolderListing& l) { return next_file_with_stem(l, "plan"); }),
            (std::vector<std::string>{"Plan.md", "plan.txt"}));
  // The file's stem is lower-cased before the comparison but the wanted stem is not, so a caller
  // must pass it in lower case: "plan" finds Plan.md, "Plan" finds nothing.
  EXPECT_TRUE(drain_paths([](FolderListing& l) { return next_file_with_stem(l, "Plan"); }).empty());
  // ".png" is missing because a leading dot makes it a stem without an extension.
  EXPECT_EQ(drain_paths([](FolderListing& l) { return next_png_path(l); }),
            (std::vector<std::string>{"page-1.png"}));
  EXPECT_EQ(drain_names([](FolderListing& l) { return next_md_file_stem(l); }),
            (std::vector<std::string>{".hidden", "Plan", "_index", "a", "index"}));

  // A missing folder raises nothing: the listing reports itself as not opened and its first next()
  // is empty, so a drain loop ends at once.
  FolderListing missing(dir() / "missing");
  EXPECT_FALSE(missing.opened());
  EXPECT_FALSE(missing.next().has_value());
}

TEST_F(PathsTest, StemsAndSubFolders) {
  std::set<std::string> stems;
  // Works on the path text alone, as none of these files is created. The extension may have any
  // case but must be "md", and stems are lower-cased beyond ASCII too, so "ŻÓŁW" becomes "żółw".
  collect_md_stems({"A/Notes.MD", "B/x.markdown", "C/Plan.md", "D/ŻÓŁW.Md", "E/.md"}, stems);
  EXPECT_EQ(stems, (std::set<std::string>{"notes", "plan", "żółw"}));

  const fs::path project = dir() / "p";
  fs::create_directories(project);
  EXPECT_TRUE(list_subfolder_entries(project, "knowledge").empty());
  for (const char* name : {"b.md", "a.md", "C.md", "x.txt", "y.MD"}) {
    write_file(project / "knowledge" / name, "x");
  }
  fs::create_directories(project / "knowledge/dir.md");
  // Stems come back in byte order, hence "C" before "a". The folder dir.md and the upper-case y.MD
  // do not count.
  EXPECT_EQ(list_subfolder_entries(project, "knowledge"),
            (std::vector<std::string>{"C", "a", "b"}));
  write_file(project / ".mervoline/knowledge/n.md", "x");
  EXPECT_EQ(list_subfolder_entries(project, ".mervoline/knowledge"), std::vector<std::string>{"n"});
}

TEST_F(PathsTest, CanonicalizeAll) {
  write_file(dir() / "real/a.md", "x");
  fs::create_directory_symlink(dir() / "real", dir() / "link");
  // An entry that cannot be resolved stays in its place exactly as given, so results line up with
  // inputs by index.
  const auto out = canonicalize_all({dir() / "link/a.md", dir() / "link/missing.md", "rel/none"});
  EXPECT_EQ(out, (std::vector<fs::path>{fs::canonical(dir() / "real/a.md"),
                                        dir() / "link/missing.md", "rel/none"}));
}

TEST(RelativePathTest, RelativeSlashPathAndRank) {
  EXPECT_EQ(relative_slash_path("/ws/proj/notes/a.md", "/ws/proj"), "notes/a.md");
  EXPECT_EQ(relative_slash_path("/ws/proj//notes/./a.md", "/ws/proj/"), "notes/a.md");
  // The backslash is an ordinary character in a POSIX name and must not turn into a separator.
  EXPECT_EQ(relative_slash_path("/ws/proj/a\\b.md", "/ws/proj"), "a\\b.md");
  // An empty result means "not below the base". The match is by whole parts, so "/ws/project" is
  // not below "/ws/proj", and the base is not below itself.
  EXPECT_EQ(relative_slash_path("/other/a.md", "/ws/proj"), "");
  EXPECT_EQ(relative_slash_path("/ws/project/a.md", "/ws/proj"), "");
  EXPECT_EQ(relative_slash_path("/ws/proj", "/ws/proj"), "");

  // The first folder below the base decides the rank, compared with its case. Whatever is not one
  // of the three known names gets 1, between deliverables and notes.
  const std::pair<const char*, int> ranks[] = {
      {"proj/deliverables/x.md", 0},
      {"proj/docs/x.md", 1},
      {"proj/notes/x.md", 2},
      {"proj/sources/x.md", 3},
      {"proj/Notes/x.md", 1},
      {"proj/x.md", 1},
      {"proj", 1},
      {"notes/x.md", 2},  // not under the base: the whole path
  };
  for (const auto& [path, rank] : ranks) {
    EXPECT_EQ(folder_preference_rank(path, "proj"), rank) << path;
  }

  // Rank comes first and the path breaks ties: inbox/a.md and z.md both have rank 1, so they fall
  // back to path order.
  std::vector<fs::path> matches = {"proj/sources/a.md", "proj/notes/b.md", "proj/z.md",
                                   "proj/inbox/a.md", "proj/deliverables/y.pdf"};
  sort_by_folder_preference(matches, "proj");
  EXPECT_EQ(matches, (std::vector<fs::path>{"proj/deliverables/y.pdf", "proj/inbox/a.md",
                                            "proj/z.md", "proj/notes/b.md", "proj/sources/a.md"}));
}

TEST(ListingOrderTest, NamesObjectsAndEntries) {
  EXPECT_TRUE(name_less_ci("alpha", "Beta"));
  EXPECT_TRUE(name_less_ci("ab", "ABC"));
  EXPECT_FALSE(name_less_ci("ABC", "ab"));
  // Names that differ in case alone are equal, so neither is less. A sort needs this to have a
  // consistent order.
  EXPECT_FALSE(name_less_ci("A", "a"));

  // A missing or non-string name sorts ahead of the real names. Equal names keep their input order
  // here, as "Alpha" and "alpha" show.
  std::vector<json::Value> folders = {
      {{"name", "beta"}}, {{"name", "Alpha"}}, {{"other", 1}}, {{"name", 5}}, {{"name", "alpha"}}};
  sort_folder_objects(folders);
  EXPECT_EQ(json::dump_compact(json::Value(folders)),
            R"([{"other":1},{"name":5},{"name":"Alpha"},{"name":"alpha"},{"name":"beta"}])");

  // Files go before folders, and case is ignored within each kind: "b" precedes "Z", which plain
  // byte order would reverse.
  std::vector<json::Value> entries = {{{"kind", "dir"}, {"name", "a"}},
                                      {{"kind", "file"}, {"name", "Z"}},
                                      {{"kind", "file"}, {"name", "b"}},
                                      {{"kind", "dir"}, {"name", "B"}}};
  sort_dir_entry_objects(entries);
  EXPECT_EQ(json::dump_compact(json::Value(entries)),
            R"([{"kind":"file","name":"b"},{"kind":"file","name":"Z"},)"
            R"({"kind":"dir","name":"a"},{"kind":"dir","name":"B"}])");
}

TEST_F(PathsTest, JsonDescriptionsAndExistenceFlags) {
  const fs::path f = dir() / "notes.txt";
  // The status here must not be picked up: for a .txt file the front matter is not read, so the
  // fields stay null.
  write_file(f, "---\nstatus: draft\n---\n");
  const auto described = describe_folder_file(f, "root");
  EXPECT_EQ(described["status"], nullptr);
  EXPECT_EQ(described["author"], nullptr);
  EXPECT_EQ(described["tags"], json::Value::array());
  EXPECT_EQ(described["group"], "root");
  EXPECT_GT(described["mtime"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(described.begin().key(), "author");  // members in byte order

  EXPECT_EQ(json::dump_compact(named_path_to_json({"/w/a.md", "/"})),
            R"([{"name":"a.md","path":"/w/a.md"},{"name":"","path":"/"}])");

  const fs::path root = dir() / "ws";
  write_file(root / "in.md", "x");
  write_file(dir() / "out.md", "x");
  // One flag per input, in input order. True needs an absolute path to an existing entry below the
  // root, so the relative "in.md", the root itself and a path that climbs out through ".." are all
  // false.
  EXPECT_EQ(path_exists_flags(root, {(root / "in.md").string(), (root / "gone.md").string(),
                                     (dir() / "out.md").string(), "in.md", root.string(),
                                     (root / "../out.md").string()}),
            (std::vector<bool>{true, false, false, false, false, false}));
}

}  // namespace
}  // namespace mvl
