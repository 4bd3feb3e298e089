/*
 * Reads synced team folders back from disk: it lists collections with their cards, finds the team
 * a collection belongs to, and compares a cached listing with a fresh one. The tests build a tree
 * of team folders, collection folders and card files, where the .config in a folder gives its id.
 * No portal takes part, so the results come from the files alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "knowledge/card_files.h"
#include "knowledge/lookups.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Cards differ just in id and importance, the two values the order of a listing depends on. The
// body is the single letter "S", which the cache test later swaps for another letter.
Card card(std::string id, double importance) {
  Card c;
  c.knowledge_id = std::move(id);
  c.title = "T";
  c.knowledge_type = "fact";
  c.statement = "S";
  c.importance_score = importance;
  c.updated_at = "u";
  c.created_at = "c";
  return c;
}

class Lookups : public test::TempDirTest {
 protected:
  fs::path team(const std::string& name, const std::string& config) {
    const fs::path folder = dir() / name;
    test::write_file(folder / ".config", config);
    return folder;
  }
  fs::path collection(const fs::path& team_dir, const std::string& name,
                      const std::string& config) {
    const fs::path folder = team_dir / name;
    test::write_file(folder / ".config", config);
    return folder;
  }
};

TEST_F(Lookups, ListsSyncedCollectionsWithTheirCardsSorted) {
  // Beta is made before Alpha but expected after it, so the order comes from the names and not
  // from when the folders were made.
  const fs::path beta = team("Beta", R"({"id":2})");
  const fs::path alpha = team("Alpha", R"({"id":1})");
  // A team folder whose name starts with a dot is skipped together with its collections, even
  // though both configs can be read.
  team(".other", R"({"id":3})");
  collection(dir() / ".other", "Hidden", R"({"id":30})");
  const fs::path x = collection(alpha, "x-folder", R"({"id":10,"name":"X"})");
  collection(alpha, "numbered", R"({"id":11,"name":5})");
  // The config is broken JSON. The folder is left out of the list and the listing goes on with the
  // others.
  collection(alpha, "no-config", "{");
  collection(beta, "A", R"({"id":20,"name":"A"})");
  // Written in neither id nor score order: c comes first with 0.9, then a before b, since equal
  // scores go by id.
  for (const Card& c : {card("b", 0.5), card("a", 0.5), card("c", 0.9)})
    ASSERT_TRUE(write_card_file(x, c).ok());
  // None of the next three files counts as a card: the index, a text without front matter, and a
  // file in the sources subfolder. The count stays at 3.
  test::write_file(x / "_index.md", "# index\n");
  test::write_file(x / "notes.md", "no front matter\n");
  test::write_file(x / "sources" / "s.md", "---\nid: s\n---\n");
  test::write_file(x / ".sync-state.json", R"({"lastSync":"2025-01-01T00:00:00+00:00"})");

  const std::vector<TeamCollectionView> found = list_team_collections(dir());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].team, "Alpha");
  EXPECT_EQ(found[0].name, "X");
  EXPECT_EQ(found[0].collection_id, 10u);
  EXPECT_EQ(found[0].last_sync, "2025-01-01T00:00:00+00:00");
  ASSERT_EQ(found[0].cards.size(), 3u);
  EXPECT_EQ(found[0].cards[0].id, "c");
  EXPECT_EQ(found[0].cards[1].id, "a");
  EXPECT_EQ(found[1].name, "numbered");  // a non-text name lists the folder's name
  // This collection has no state file, so its time of last sync is empty.
  EXPECT_FALSE(found[1].last_sync);
  EXPECT_EQ(found[2].team, "Beta");
  EXPECT_TRUE(list_team_collections(dir() / "missing").empty());
}

TEST_F(Lookups, TeamOfACollectionComesFromTheTeamConfig) {
  const fs::path alpha = team("Alpha", R"({"id":1})");
  const fs::path nameless = team("Nameless", R"({"name":"no id"})");
  team(".dot", R"({"id":9})");
  collection(alpha, "C", R"({"id":7})");
  collection(nameless, "D", R"({"id":8})");
  collection(dir() / ".dot", "E", R"({"id":6})");
  EXPECT_EQ(collection_team_id(dir(), 7), 1u);
  // The three lookups below give the same empty answer, so a caller cannot tell a team without an
  // id from a skipped folder or an unknown collection.
  EXPECT_FALSE(collection_team_id(dir(), 8));  // found, but its team has no id
  EXPECT_FALSE(collection_team_id(dir(), 6));
  EXPECT_FALSE(collection_team_id(dir(), 99));
}

TEST_F(Lookups, TheCardCacheAnswersAsAFullReadingAndNoticesEveryChange) {
  const fs::path alpha = team("Alpha", R"({"id":1})");
  const fs::path x = collection(alpha, "X", R"({"id":10})");
  const fs::path y = collection(alpha, "Y", R"({"id":11})");
  for (const Card& c : {card("a", 0.5), card("b", 0.9)}) ASSERT_TRUE(write_card_file(x, c).ok());
  ASSERT_TRUE(write_card_file(y, card("y", 0.1)).ok());
  // Flattens a listing to "collection/card:statement", so a stale card text shows up as well as a
  // missing or extra card.
  const auto statements = [](const std::vector<TeamCollectionView>& found) {
    std::vector<std::string> out;
    for (const TeamCollectionView& view : found)
      for (const SyncedCard& c : view.cards)
        out.push_back(view.name + "/" + c.id + ":" + c.statement);
    return out;
  };
  CollectionCardCache cache;
  // The listing without a cache reads the disk again each time and serves as the truth the cached
  // one is held against.
  const auto same_as_full_reading = [&](const char* step) {
    EXPECT_EQ(statements(list_team_collections(dir(), &cache)),
              statements(list_team_collections(dir())))
        << step;
  };
  // The order matters: the first reading is too fresh to be kept, the one after the pause can be
  // kept, and the third can be answered from the cache.
  same_as_full_reading("first");
  // File times are coarse: a reading is kept only once its files have not
  // changed for two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  same_as_full_reading("settled");
  same_as_full_reading("cached");

  // An edit in place at the same size.
  const fs::path file = x / "a.md";
  std::string text = test::read_file(file);
  // Checked first because replace() throws when given the position of a failed search. The old and
  // new pieces are both 4 characters long, so the file size does not give the edit away.
  ASSERT_NE(text.find("\n\nS\n"), std::string::npos);
  text.replace(text.find("\n\nS\n"), 4, "\n\nZ\n");
  test::write_file(file, text);
  // Compared with a written-out list, so the new letter Z itself is checked. b stands before a
  // because of its higher importance.
  EXPECT_EQ(statements(list_team_collections(dir(), &cache)),
            (std::vector<std::string>{"X/b:S", "X/a:Z", "Y/y:S"}));
  // A card added, a card removed, a collection gone.
  ASSERT_TRUE(write_card_file(x, card("c", 0.7)).ok());
  fs::remove(y / "y.md");
  same_as_full_reading("added and removed");
  fs::remove_all(y);
  same_as_full_reading("collection removed");
}

}  // namespace
}  // namespace mvl
