// Fact file helpers: slugs, sharing and the shared-by-me list.
#include <gtest/gtest.h>

#include "curation/fact_files.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(Slugify, FoldsAndCollapses) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zażółć gęślą jaźń!", "zazolc-gesla-jazn"},
      {"--A  B--", "a-b"},
      {"?!.", ""},
      {"Ünïcode 2 ΔΣ", "ünïcode-2-δσ"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
  EXPECT_EQ(slugify(std::string(80, 'a')).size(), 60u);
}

class FactFilesTest : public test::TempDirTest {};

TEST_F(FactFilesTest, ShareMovesTheFactAndListsIt) {
  const fs::path root = workspace();
  const fs::path project = root / "Alpha";
  write_file(project / ".mervoline/knowledge/f.md", "---\nvisibility: private\n---\n\nFact\n");
  ASSERT_TRUE(share_fact_file(root, "Alpha", "f.md", "f.md", 42).ok());
  EXPECT_EQ(read_file(project / "knowledge/f.md"), "---\nvisibility: team\nshared_at: 42\n---\n\nFact\n");
  EXPECT_FALSE(fs::exists(project / ".mervoline/knowledge/f.md"));
  EXPECT_EQ(read_shared_by_me(project), std::vector<std::string>{"knowledge/f.md"});

  EXPECT_EQ(share_fact_file(root, "Alpha", "f.md", "f.md", 42).error(), "fact_gone");
  EXPECT_EQ(share_fact_file(root, "Alpha", "../f.md", "f.md", 42).error(), "bad_fact_file");
  write_file(project / ".mervoline/knowledge/f.md", "other");
  EXPECT_EQ(share_fact_file(root, "Alpha", "f.md", "f.md", 43).error(), "fact_file_exists");
  EXPECT_EQ(read_file(project / ".mervoline/knowledge/f.md"), "other");

  add_shared_by_me(project, "knowledge/g.md");
  add_shared_by_me(project, "knowledge/g.md");
  unlist_shared_by_me(project, "knowledge/f.md");
  EXPECT_EQ(read_shared_by_me(project), std::vector<std::string>{"knowledge/g.md"});
  const auto before = fs::last_write_time(project / ".mervoline/shared-by-me.json");
  unlist_shared_by_me(project, "knowledge/none.md");
  EXPECT_EQ(fs::last_write_time(project / ".mervoline/shared-by-me.json"), before);
}

}  // namespace
}  // namespace mvl
