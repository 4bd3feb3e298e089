/*
 * Checks how the folders of a workspace become a sorted project list, which file names count as
 * documents, and how one file on disk becomes a FolderFile row. The disk tests build their folders
 * under the fixture's paths and compare whole lists or rows, so a wrong order or an extra entry
 * fails as well as a missing one. Listing works from a bounded head of _project.md, while a row's
 * front matter depends on the whole file being valid text, and the two therefore treat a bad byte
 * differently.
 */
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_env.h"
#include "workspace_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Keeps the order of the list, so one comparison covers both the filtering and the sorting.
std::vector<std::string> names(const std::vector<ProjectEntry>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.name);
  return out;
}

class DocumentsTest : public test::TempDirTest {};

// A folder is listed when its _project.md has front matter whose status is not "archived". The
// names from .hidden to node_modules hold the same valid file as alpha and are left out by name
// alone. In "quoted" the quotes and the trailing comment are taken off before the status is
// compared.
TEST_F(DocumentsTest, ListProjectsSkipsAndSorts) {
  const fs::path ws = workspace();
  const std::string valid = "---\ntitle: T\nstatus: active\n---\n";
  for (const char* name :
       {"Beta", "alpha", ".hidden", "_archive", "decisions", "scratchpad", "node_modules"}) {
    write_file(ws / name / "_project.md", valid);
  }
  fs::create_directories(ws / "Gamma");
  write_file(ws / "old/_project.md", "---\nstatus: archived\n---\n");
  write_file(ws / "Caps/_project.md", "---\nstatus: Archived\n---\n");  // case-sensitive
  write_file(ws / "quoted/_project.md", "---\nstatus: \"archived\" # gone\n---\n");
  write_file(ws / "plain/_project.md", "# no front matter\n");
  write_file(ws / "_project.md", valid);  // files at the top are never projects
  // Neither name is valid UTF-8. One is a plain file and the other a folder with a valid project
  // file; both must be passed over without spoiling the rest of the listing.
  write_file(ws / std::string("bad\xff"), "");
  write_file(ws / std::string("bad\xfe/_project.md"), valid);

  const auto projects = list_projects(ws);
  EXPECT_EQ(names(projects), (std::vector<std::string>{"alpha", "Beta", "Caps"}));
  EXPECT_EQ(projects[0].path, ws / "alpha");
  EXPECT_EQ(projects[0].front_matter.scalars.at("title"), "T");
  EXPECT_TRUE(list_projects(ws / "missing").empty());

  const fs::path sample = test::copy_sample_workspace(dir());
  fs::create_directory_symlink(sample / "alpha", sample / "linked");
  // A folder that is a link is never a project.
  EXPECT_EQ(names(list_projects(sample)), (std::vector<std::string>{"alpha", "Beta"}));
}

// Lower-casing puts "Ab" between "a" and "b". The accented names follow "Zeta" because "é" is
// encoded in bytes above "z", and "école" precedes "école2" as its prefix.
TEST_F(DocumentsTest, ListProjectsOrderIsByLowerCasedNameStable) {
  const fs::path ws = workspace();
  for (const char* name : {"b", "Ab", "a", "ÉCOLE", "école2", "Zeta"}) {
    write_file(ws / name / "_project.md", "---\nstatus: active\n---\n");
  }
  EXPECT_EQ(names(list_projects(ws)),
            (std::vector<std::string>{"a", "Ab", "b", "Zeta", "ÉCOLE", "école2"}));
}

// The block in "long" has no closing line within the head, so it counts as no front matter and the
// folder is not listed. In "cut" the block takes 23 bytes and the letters 16360, which makes
// 16383, so the two-byte "ż" straddles the limit.
TEST_F(DocumentsTest, OnlyTheHeadOfProjectFileIsRead) {
  const fs::path ws = workspace();
  // The closing line lies beyond the first 16384 bytes.
  write_file(ws / "long/_project.md",
             "---\nstatus: active\nnote: " + std::string(17000, 'x') + "\n---\n");
  // A character cut at the limit ends the head before it.
  write_file(ws / "cut/_project.md",
             "---\nstatus: active\n---\n" + std::string(16384 - 23 - 1, 'y') + "ż");
  // An invalid byte after the block does not hide it.
  write_file(ws / "bytes/_project.md", "---\nstatus: active\n---\n\xff tail");
  EXPECT_EQ(names(list_projects(ws)), (std::vector<std::string>{"bytes", "cut"}));
}

// The last extension decides, without regard to case: "a.tar.gz" is judged by "gz". A name that is
// nothing but ".md" still counts, while a bare trailing dot gives no extension.
TEST(DocumentFileTest, Extensions) {
  for (const char* yes :
       {"a.md", "Report.PDF", "x.jpeg", "t.TXT", "s.csv", "d.doc", "d.docx", "x.xls", "x.xlsx",
        "p.ppt", "p.pptx", "i.png", "i.jpg", ".md", "c.htm", "c.HTML"}) {
    EXPECT_TRUE(is_document_file(yes)) << yes;
  }
  for (const char* no : {"README", "notes.", "a.tar.gz", "x.markdown", "", "a.mdx"}) {
    EXPECT_FALSE(is_document_file(no)) << no;
  }
}

TEST_F(DocumentsTest, FolderFileEntry) {
  const fs::path f = dir() / "notes";
  write_file(f / "plan.md", "---\nstatus: draft\nauthor: Ola\ntags: [a, b]\n---\nbody\n");
  // The extra 900 milliseconds show that mtime is cut to whole seconds: 1700000000.9 gives
  // 1700000000, not the next second.
  const auto when = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{1700000000}} + std::chrono::milliseconds(900));
  // Has to follow the write, which sets the time itself.
  fs::last_write_time(f / "plan.md", when);
  EXPECT_EQ(folder_file_entry(f / "plan.md", "notes"), (FolderFile{"plan.md",
                                                                   (f / "plan.md").string(),
                                                                   "notes",
                                                                   "draft",
                                                                   "Ola",
                                                                   {"a", "b"},
                                                                   1700000000,
                                                                   {}}));

  // Front matter is read for a lower-case ".md" alone. Other files still get a row with their
  // time.
  write_file(f / "plan.MD", "---\nstatus: draft\n---\n");
  const auto upper = folder_file_entry(f / "plan.MD", "");
  EXPECT_EQ(upper.status, std::nullopt);
  EXPECT_EQ(upper.author, std::nullopt);
  EXPECT_GT(upper.mtime, 0u);

  // A conflict copy is listed as a conflict beside its file, whatever its
  // front matter says.
  write_file(f / "plan.conflict-3f9a0c1d.md", "---\nstatus: draft\n---\ntheirs\n");
  // The original's path is the copy's own with the ".conflict-3f9a0c1d" part taken out.
  const auto copy = folder_file_entry(f / "plan.conflict-3f9a0c1d.md", "notes");
  EXPECT_EQ(copy.status, "conflict");
  EXPECT_EQ(copy.conflict_of, (f / "plan.md").string());

  // "tags: a" is a scalar, not a list, and yields no tags.
  write_file(f / "plain.md", "---\nstatus: new\ntags: a\n---\n");
  EXPECT_TRUE(folder_file_entry(f / "plain.md", "").tags.empty());
  // A bad byte in the body costs the whole front matter here, although list_projects accepts the
  // same byte after the block.
  write_file(f / "bytes.md", "---\nstatus: new\n---\n\xff");
  EXPECT_EQ(folder_file_entry(f / "bytes.md", "").status, std::nullopt);

  // A missing file is no error: the row keeps name, path and group, with time 0 and no front
  // matter values.
  const auto missing = folder_file_entry(f / "missing.md", "g");
  EXPECT_EQ(
      missing,
      (FolderFile{
          "missing.md", (f / "missing.md").string(), "g", std::nullopt, std::nullopt, {}, 0, {}}));

  const fs::path old = f / "old.txt";
  write_file(old, "x");
  // A time before 1970 has no valid count of seconds here and becomes 0 instead of wrapping round
  // to a huge number.
  fs::last_write_time(old, fs::file_time_type::clock::from_sys(
                               std::chrono::sys_seconds{std::chrono::seconds{-100}}));
  EXPECT_EQ(folder_file_entry(old, "").mtime, 0u);
}

}  // namespace
}  // namespace mvl
