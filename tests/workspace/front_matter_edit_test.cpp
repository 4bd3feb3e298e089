/*
 * Checks edits to the front matter of Markdown text, first on strings and then on files. The
 * string functions set or remove a key and must leave the other bytes as they were, including CR
 * LF line ends, a byte-order mark and the body, which is why whole texts are compared. The file
 * functions add checks on status, place and extension before they write, and the tests read the
 * file back to see the result.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_read.h"
#include "support/temp_env.h"
#include "workspace/convention.h"
#include "workspace/front_matter_edit.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The first line in the block that carries the key is replaced whole, with its indent and comment.
// A line carries the key when the colon follows it directly, so "status :" and "team_id:" do not
// count for "status" and "team". With no such line the field goes in just before the closing line.
// With no closed block a new one is put in front of the text, followed by an empty line. New lines
// take the line ending of the block.
TEST(FrontMatterEdit, SetFieldChangesOnlyItsLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    const char* value;
    std::string out;
  } cases[] = {
      {"replace", "---\ntitle: A\nstatus: draft\n---\nbody\n", "status", "review",
       "---\ntitle: A\nstatus: review\n---\nbody\n"},
      {"insert before closing", "---\ntitle: A\n---\nbody", "status", "done",
       "---\ntitle: A\nstatus: done\n---\nbody"},
      {"CR LF kept", "---\r\ntitle: A\r\nstatus: draft\r\n---\r\nbody\r\n", "status", "review",
       "---\r\ntitle: A\r\nstatus: review\r\n---\r\nbody\r\n"},
      {"CR LF insert", "---\r\ntitle: A\r\n---\r\n", "owner", "ola",
       "---\r\ntitle: A\r\nowner: ola\r\n---\r\n"},
      {"no block", "Body first\n", "status", "review", "---\nstatus: review\n---\n\nBody first\n"},
      {"unclosed", "---\ntitle: A\n", "status", "review",
       "---\nstatus: review\n---\n\n---\ntitle: A\n"},
      {"indented line with comment replaced whole", "---\n  status: draft # old\n---\n", "status",
       "done", "---\nstatus: done\n---\n"},
      {"space before colon carries nothing", "---\nstatus : draft\n---\n", "status", "done",
       "---\nstatus : draft\nstatus: done\n---\n"},
      {"team_id does not carry team", "---\nteam_id: 4\n---\n", "team", "x",
       "---\nteam_id: 4\nteam: x\n---\n"},
      {"only the first carrying line", "---\nstatus: a\nstatus: b\n---\n", "status", "c",
       "---\nstatus: c\nstatus: b\n---\n"},  // (the reader takes the later one)
      // A blank before the dashes opens no block; an empty block is one, and
      // its key goes between its two lines.
      {"leading blank", " ---\nstatus: draft\n---\n", "status", "review",
       "---\nstatus: review\n---\n\n ---\nstatus: draft\n---\n"},
      {"empty block", "---\n---\nbody\n", "status", "new", "---\nstatus: new\n---\nbody\n"},
      {"empty block, CR LF", "---\r\n---\r\nbody", "status", "new",
       "---\r\nstatus: new\r\n---\r\nbody"},
      {"empty block at the end", "---\n---", "status", "new", "---\nstatus: new\n---"},
      {"empty block before a rule in the body", "---\n---\ntext\n---\nmore\n", "status", "new",
       "---\nstatus: new\n---\ntext\n---\nmore\n"},
      {"closing line with trailing text", "---\ntitle: A\n--- x\nbody", "status", "new",
       "---\ntitle: A\nstatus: new\n--- x\nbody"},
      // A byte-order mark stays in front, and the block after it is edited.
      {"byte-order mark", "\xEF\xBB\xBF---\nstatus: draft\n---\nbody", "status", "done",
       "\xEF\xBB\xBF---\nstatus: done\n---\nbody"},
  };
  for (const Case& c : cases) {
    const std::string out = set_front_matter_field(c.text, c.key, c.value);
    EXPECT_EQ(out, c.out) << c.name;
    // Whatever was written, the reader now sees a block holding it.
    const auto fm = parse_front_matter(out);
    // Must stop the test on failure, as the next line dereferences the result.
    ASSERT_TRUE(fm.has_value()) << c.name;
    // Asks for the key and not its value, because the row with two status lines writes "c" to the
    // first while the reader takes "b" from the second.
    EXPECT_TRUE(fm->scalars.contains(c.key)) << c.name;
  }
}

// Removal differs from setting a field: all lines of the block that carry the key go, the indented
// one included, while the same key in the body stays.
TEST(FrontMatterEdit, RemoveKeyDropsEveryBlockLineOnly) {
  EXPECT_EQ(remove_front_matter_key(
                "---\ncuration: on\ntitle: A\n  curation: off\n---\ncuration: body\n", "curation"),
            "---\ntitle: A\n---\ncuration: body\n");
  EXPECT_EQ(remove_front_matter_key("no block\ncuration: on\n", "curation"),
            "no block\ncuration: on\n");
  // The second line already closes this block, so "curation: body" belongs to the body even though
  // another "---" follows it.
  EXPECT_EQ(remove_front_matter_key("---\n---\ncuration: body\n---\n", "curation"),
            "---\n---\ncuration: body\n---\n");
  EXPECT_EQ(remove_front_matter_key("\xEF\xBB\xBF---\ncuration: on\ntitle: A\n---\n", "curation"),
            "\xEF\xBB\xBF---\ntitle: A\n---\n");
  // The three sharing fields are added before the closing line in this order, and a negative id
  // keeps its sign.
  EXPECT_EQ(mark_project_shared("---\ntitle: A\n---\n", 7, -12),
            "---\ntitle: A\nsharing: team\nteam_id: 7\ncloud_id: -12\n---\n");
}

class FrontMatterFileTest : public test::TempDirTest {};

// A successful call writes two fields, the status and then the day it was given as "modified".
// Each goes through the same replace-or-insert rule, so here the status line is replaced and the
// date line inserted, both ending in CR LF.
TEST_F(FrontMatterFileTest, ApplyFileStatusChecksThenRewrites) {
  const fs::path root = dir() / "ws";
  // A fixed day keeps the expected text independent of the clock. Month 3 and day 4 are written
  // with two digits, as 2025-03-04.
  const Day today{2025, 3, 4};
  const std::string crlf = "---\r\ntitle: R\r\nstatus: draft\r\n---\r\nText\r\n";
  write_file(root / "p/notes/r.md", crlf);
  ASSERT_TRUE(apply_file_status(root, root / "p/notes/r.md", "review", today).ok());
  EXPECT_EQ(read_file(root / "p/notes/r.md"),
            "---\r\ntitle: R\r\nstatus: review\r\nmodified: 2025-03-04\r\n---\r\nText\r\n");
  // The temporary file beside the target must be gone once the call has succeeded.
  EXPECT_FALSE(fs::exists(root / "p/notes/.r.md.tmp"));

  // Without a block the status creates one and the date then joins it, so the file ends up with
  // one block and not two.
  write_file(root / "p/plain.md", "Body\n");
  ASSERT_TRUE(apply_file_status(root, root / "p/plain.md", "new", today).ok());
  EXPECT_EQ(read_file(root / "p/plain.md"),
            "---\nstatus: new\nmodified: 2025-03-04\n---\n\nBody\n");
  EXPECT_EQ(read_file_status(root, root / "p/plain.md"), std::optional<std::string>("new"));

  // An empty block takes both keys; the body is there once.
  write_file(root / "p/empty.md", "---\n---\n# Title\n");
  ASSERT_TRUE(apply_file_status(root, root / "p/empty.md", "done", today).ok());
  EXPECT_EQ(read_file(root / "p/empty.md"),
            "---\nstatus: done\nmodified: 2025-03-04\n---\n# Title\n");
  EXPECT_EQ(read_file_status(root, root / "p/empty.md"), std::optional<std::string>("done"));

  // These files exist, so their refusals below come from the extension or the place and not from a
  // missing file.
  write_file(root / "p/a.txt", "x");
  write_file(root / "p/b.MD", "x");
  write_file(dir() / "outside.md", "x");
  // Each row expects its exact error text. "Review" fails because a status is matched with case,
  // and ".MD" is refused just as ".txt" is. The path with ".." leads to the existing outside.md
  // and is turned down for its place.
  struct Case {
    fs::path path;
    const char* status;
    const char* error;
  } cases[] = {
      {root / "p/plain.md", "Review", "invalid file status"},
      {dir() / "outside.md", "done", "outside_workspace"},
      {root / "p/../../outside.md", "done", "outside_workspace"},
      {root / "p/a.txt", "done", "status_md_only"},
      {root / "p/b.MD", "done", "status_md_only"},
      {root / "p/missing.md", "done", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const Status s = apply_file_status(root, c.path, c.status, today);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error(), c.error) << c.path;
  }
  // The refused calls must not have touched the file outside the root.
  EXPECT_EQ(read_file(dir() / "outside.md"), "x");
  // Reading the status of a file that is not Markdown gives no value.
  EXPECT_FALSE(read_file_status(root, root / "p/a.txt").has_value());
}

// Takes the project folder and edits the _project.md in it. The keys removed are the three that
// mark_project_shared writes; title and body stay.
TEST_F(FrontMatterFileTest, ClearCloudFields) {
  write_file(dir() / "p/_project.md",
             "---\ntitle: P\nsharing: team\nteam_id: 3\ncloud_id: 9\n---\nbody\n");
  ASSERT_TRUE(clear_cloud_fields(dir() / "p").ok());
  EXPECT_EQ(read_file(dir() / "p/_project.md"), "---\ntitle: P\n---\nbody\n");
  // With no project file there is nothing to rewrite, and the call reports a failure.
  EXPECT_FALSE(clear_cloud_fields(dir() / "missing").ok());
}

}  // namespace
}  // namespace mvl
