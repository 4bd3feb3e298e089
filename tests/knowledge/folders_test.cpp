/*
 * Checks how collections and teams are matched to folders, when a collection needs a sync, and
 * which files reconciliation may delete. The choice of a folder depends on what is on disk, so the
 * tests create the chosen folder and write its config before they ask again. The last two tests
 * use root_ itself as the collection's folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "core/file_read.h"
#include "knowledge/card_files.h"
#include "knowledge/folders.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

class KnowledgeFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mvl-folders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // last_modified stays unset, which the test of collection_needs_sync relies on for a portal that
  // sends no stamp.
  static CollectionInfo collection(std::uint32_t id, std::string name) {
    CollectionInfo c;
    c.id = id;
    c.name = std::move(name);
    c.callback_id = "cb";
    return c;
  }
  fs::path root_;
};

TEST_F(KnowledgeFolders, CollectionFoldersByConfigThenNameThenSuffix) {
  // Name and callback id are the same; the id is what tells the two collections apart in a
  // .config.
  const CollectionInfo first = collection(1, "X");
  const CollectionInfo second = collection(2, "X");
  auto a = collection_dir_for(root_, first);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), root_ / "X");
  fs::create_directories(a.value());
  ASSERT_TRUE(write_collection_config(a.value(), first).ok());
  // A second collection of the same name takes "X-2"; the first finds "X" again.
  auto b = collection_dir_for(root_, second);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value(), root_ / "X-2");
  EXPECT_EQ(collection_dir_for(root_, first).value(), root_ / "X");
  // A folder the user renamed is found again through its .config.
  fs::rename(root_ / "X", root_ / "Renamed");
  EXPECT_EQ(collection_dir_for(root_, first).value(), root_ / "Renamed");
  // A foreign folder (no .config) of the made-safe name is never taken over.
  fs::create_directories(root_ / "a_b");
  EXPECT_EQ(collection_dir_for(root_, collection(3, "a/b")).value(), root_ / "a_b-2");
  // Unusable names fail with the collection's name.
  for (const std::string name : {"", "..", "."}) {
    auto bad = collection_dir_for(root_, collection(4, name));
    ASSERT_FALSE(bad.ok()) << name;
    EXPECT_EQ(bad.error(), "Could not find available folder name for '" + name + "'");
  }
}

TEST_F(KnowledgeFolders, TeamsWhoseNamesSanitizeAlikeGetDistinctFolders) {
  TeamWithCollections one{1, "A/B", "ab", {}};
  TeamWithCollections two{2, "A:B", "ab2", {}};
  auto d1 = team_dir_for(root_, one);
  ASSERT_TRUE(d1);
  fs::create_directories(*d1);
  ASSERT_TRUE(write_team_config(*d1, one, "https://portal").ok());
  auto d2 = team_dir_for(root_, two);
  ASSERT_TRUE(d2);
  EXPECT_NE(*d1, *d2);
  // The folder now exists, yet the first team gets it again and no suffixed name, because the
  // config written above carries its id.
  EXPECT_EQ(team_dir_for(root_, one), d1);
}

TEST_F(KnowledgeFolders, NeedsSyncOnlyWhenServerVersionDiffers) {
  CollectionInfo c = collection(1, "C");
  EXPECT_TRUE(collection_needs_sync(root_, c));  // no state file
  // The recorded stamp is "v1". The checks below change just the portal's side: no stamp means
  // sync, the same stamp means none, and "V1" means sync because case counts.
  ASSERT_TRUE(write_sync_state(root_, {3, "t", std::string("v1"), 0, {}}).ok());
  EXPECT_TRUE(collection_needs_sync(root_, c));  // no lastModified from the portal
  c.last_modified = "v1";
  EXPECT_FALSE(collection_needs_sync(root_, c));
  c.last_modified = "V1";
  EXPECT_TRUE(collection_needs_sync(root_, c));
  // The two stamps are equal here, but an empty one counts as no stamp and cannot prove that
  // nothing changed.
  ASSERT_TRUE(write_sync_state(root_, {3, "t", std::string(""), 0, {}}).ok());
  c.last_modified = "";
  EXPECT_TRUE(collection_needs_sync(root_, c));
}

TEST_F(KnowledgeFolders, ReconcileDeletesOnlySyncedCardsThatAreGone) {
  Card kept;
  kept.knowledge_id = "kept";
  Card gone;
  gone.knowledge_id = "gone";
  gone.knowledge_type = "fact";
  gone.updated_at = "u";
  gone.created_at = "c";
  std::ofstream(root_ / "kept.md") << card_file_text(kept);
  std::ofstream(root_ / "gone.md") << card_file_text(gone);
  // This note has front matter, but not that of a synced card, so it must stay although its name
  // is not in the list of cards to keep.
  std::ofstream(root_ / "note.md") << "---\ntitle: mine\n---\n\n# My note\n";
  std::ofstream(root_ / "plain.md") << "just text";
  std::ofstream(root_ / "_index.md") << "index";
  std::ofstream(root_ / "other.txt") << "x";
  // The argument holds card ids without ".md", and the answer holds the names of the deleted files
  // with it.
  auto removed = reconcile_collection(root_, {"kept"});
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(removed.value(), std::vector<std::string>{"gone.md"});
  for (const char* name : {"kept.md", "note.md", "plain.md", "_index.md", "other.txt"})
    EXPECT_TRUE(fs::exists(root_ / name)) << name;
}

}  // namespace
}  // namespace mvl
