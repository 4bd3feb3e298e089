/*
 * Checks the file list of a single folder and the search for the project a path belongs to. The
 * list holds the folder's documents and those one level below, which carry the sub-folder's name
 * as their group, along with status counts and the Markdown files that count as orphans. The
 * search climbs from a path towards a given root until it meets a `_project.md`. Missing,
 * unreadable and looping folders are covered as well.
 */
#include "workspace/listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_env.h"
#include "support/unprivileged.h"
#include "workspace_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Folds group and name into one string, such as "work:x.md", so that one comparison covers order,
// names and grouping.
std::vector<std::string> names_and_groups(const FolderDetail& detail) {
  std::vector<std::string> out;
  for (const auto& file : detail.files) {
    out.push_back(file.group.empty() ? file.name : file.group + ":" + file.name);
  }
  return out;
}

class ListingTest : public test::TempDirTest {};

TEST_F(ListingTest, FolderWithSubFolderArchiveAndHiddenFiles) {
  const fs::path f = dir() / "Folder";
  write_file(f / "plan.md", "---\nstatus: open\n---\n");
  write_file(f / "notes.md", "no front matter");
  write_file(f / "a.pdf", "%PDF");
  write_file(f / ".hidden.md", "---\nstatus: open\n---\n");
  write_file(f / "work/x.md", "---\nstatus: open\n---\n");
  // Two levels down, so it is left out, while work/x.md one level up is listed.
  write_file(f / "work/deep/z.md", "---\nstatus: open\n---\n");
  write_file(f / "work/.h.md", "x");
  write_file(f / "work/data.bin", "x");
  write_file(f / "_archive/y.md", "x");
  write_file(f / "node_modules/y.md", "x");
  // The ending is accepted in upper case, whereas README below has no ending and is left out.
  write_file(f / "image.PNG", "x");
  write_file(f / "README", "x");

  const auto detail = list_folder_files(f);
  EXPECT_EQ(detail.name, "Folder");
  // Sorted by name; the sub-folder's files stand at its place.
  EXPECT_EQ(names_and_groups(detail),
            (std::vector<std::string>{"a.pdf", "image.PNG", "notes.md", "plan.md", "work:x.md"}));
  EXPECT_EQ(detail.file_count, 5u);
  EXPECT_EQ(detail.orphans, (std::vector<FolderRef>{{"notes.md", (f / "notes.md").string()},
                                                    {"plan.md", (f / "plan.md").string()}}));
  // Only Markdown files are counted: plan.md and work/x.md as "open", and notes.md as "untracked"
  // because it has no status. The five listed files therefore give a total of three.
  EXPECT_EQ(detail.status_counts,
            (std::map<std::string, std::uint32_t>{{"open", 2}, {"untracked", 1}}));
  EXPECT_EQ(detail.files.back().path, (f / "work/x.md").string());
}

TEST_F(ListingTest, StandardFilesAreListedButNoOrphans) {
  const fs::path f = dir() / "p";
  // README.md and readme.md must be two files, so the test needs a file system that tells upper
  // and lower case apart.
  for (const char* name :
       {"README.md", "TASKS.md", "readme.md", "_project.md", "x.MD", "index.md"}) {
    write_file(f / name, "x");
  }
  // The generated knowledge map of a project is not listed; in a plain
  // folder an index.md is a document like any other.
  write_file(dir() / "plain/index.md", "x");
  EXPECT_EQ(list_folder_files(dir() / "plain").file_count, 1u);
  const auto detail = list_folder_files(f);
  // index.md is missing because the `_project.md` beside it makes this folder a project. The order
  // is by byte value: capitals, then the underscore, then small letters.
  EXPECT_EQ(
      names_and_groups(detail),
      (std::vector<std::string>{"README.md", "TASKS.md", "_project.md", "readme.md", "x.MD"}));
  // Standard names are matched with their case, so README.md is exempt and readme.md is not.
  EXPECT_EQ(detail.orphans, (std::vector<FolderRef>{{"readme.md", (f / "readme.md").string()}}));
  // x.MD is a document but no Markdown file for the counts.
  EXPECT_EQ(detail.status_counts, (std::map<std::string, std::uint32_t>{{"untracked", 4}}));
}

TEST_F(ListingTest, UnreadableOrMissingFolder) {
  // The name is taken from the path itself, so it is filled in even when nothing can be read.
  EXPECT_EQ(list_folder_files(dir() / "missing"), (FolderDetail{"missing", 0, {}, {}, {}}));
  const fs::path shut = dir() / "shut";
  write_file(shut / "a.md", "x");
  test::run_unprivileged(shut, [&] {
    ASSERT_TRUE(test::make_unlistable(shut));
    const auto detail = list_folder_files(shut);
    test::restore_listable(shut);
    EXPECT_EQ(detail, (FolderDetail{"shut", 0, {}, {}, {}}));
  });
}

TEST_F(ListingTest, LoopsReachOneLevelOnly) {
  const fs::path ws = test::copy_sample_workspace(dir());
  // The link leads back to the workspace that holds alpha. A listing that kept descending through
  // it would not end.
  fs::create_directory_symlink("..", ws / "alpha/loop");
  FolderDetail detail;
  ASSERT_TRUE(test::finishes([&] { detail = list_folder_files(ws / "alpha"); }));
  EXPECT_EQ(detail.name, "alpha");
  EXPECT_GT(detail.file_count, 0u);
}

TEST_F(ListingTest, JsonKeysInByteOrder) {
  FolderDetail detail{"f", 1, {}, {{"a.md", "/f/a.md"}}, {{"open", 1}}};
  // Author, status and tags are left unset to show their JSON form: null for the first two and an
  // empty list for the tags.
  FolderFile file;
  file.name = "a.md";
  file.path = "/f/a.md";
  file.mtime = 5;
  detail.files.push_back(file);
  const auto value = json::to_value(detail);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(json::dump_compact(*value),
            R"({"fileCount":1,"files":[{"author":null,"group":"","mtime":5,"name":"a.md",)"
            R"("path":"/f/a.md","status":null,"tags":[]}],"name":"f","orphans":[{"name":"a.md",)"
            R"("path":"/f/a.md"}],"statusCounts":{"open":1}})");
}

// --- project lookup ----------------------------------------------------------

TEST_F(ListingTest, FindProjectRoot) {
  const fs::path ws = test::copy_sample_workspace(dir());
  struct Case {
    fs::path path;
    fs::path root;
    fs::path expected;
  };
  write_file(ws / "alpha/notes/deep/x.md", "x");
  // The nearest folder upwards with a `_project.md` wins. A path that does not exist is treated as
  // a file, so the search starts at its parent. Gamma has no `_project.md`, and neither has the
  // workspace yet, so the file's own folder is returned.
  const Case cases[] = {
      {ws / "alpha/notes/Plan.md", ws, ws / "alpha"},
      {ws / "alpha/notes/deep/x.md", ws, ws / "alpha"},
      {ws / "alpha/notes", ws, ws / "alpha"},  // a folder is its own start
      {ws / "alpha", ws, ws / "alpha"},
      {ws / "Gamma/g.md", ws, ws / "Gamma"},
      {ws / "alpha/notes/missing.md", ws, ws / "alpha"},
      // Outside the root only the path's own folder counts.
      {ws / "alpha/notes/Plan.md", ws / "Beta", ws / "alpha/notes"},
      {ws / "alpha/notes", ws / "Beta", ws / "alpha/notes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_project_root(c.path, c.root), c.expected) << c.path << " in " << c.root;
  }

  // The root itself holding a `_project.md`.
  write_file(ws / "_project.md", "---\nstatus: active\n---\n");
  // The same path gave Gamma before. With a `_project.md` in the root, the climb now finds one
  // there, so the root itself is included in the search.
  EXPECT_EQ(find_project_root(ws / "Gamma/g.md", ws), ws);
  EXPECT_EQ(find_project_root(ws, ws), ws);
  // Never above the root.
  EXPECT_EQ(find_project_root(ws / "Gamma/g.md", ws / "Gamma"), ws / "Gamma");
}

}  // namespace
}  // namespace mvl
