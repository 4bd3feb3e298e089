/*
 * Runs whole collection syncs against a fake portal and a temporary team folder, then checks the
 * files left on disk, the requests sent and the counts returned. A test scripts the portal's
 * answers, calls run(), and usually changes info_.last_modified before running again, because a
 * stamp equal to the recorded one ends the sync without asking for cards. What one sync passes to
 * the next is in the collection's folder: the cards, .sync-state.json and the team versions kept
 * beside edited cards. The rule that decides about a single card file is also tested by itself,
 * without a portal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "../portal/fake_portal.h"
#include "core/file_read.h"
#include "knowledge/card_files.h"
#include "knowledge/collection_sync.h"
#include "knowledge/folders.h"
#include "workspace/scaffold.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// The ids run from first upwards, so cards_page(500, 500, true) holds k500 to k999 and pages built
// this way do not overlap. The page number and total count are the same in each answer;
// hasNextPage is the part of the pagination a test controls.
std::string cards_page(int first, int count, bool next) {
  std::string cards;
  for (int i = 0; i < count; ++i) {
    if (i > 0) cards += ",";
    cards +=
        R"({"knowledgeId":"k)" + std::to_string(first + i) +
        R"(","title":"T","knowledgeType":"fact","statement":"S","importanceScore":0.5,"confidenceScore":0.5,"governed":false,"updatedAt":"u","createdAt":"c"})";
  }
  return R"({"collection":{"id":7,"name":"C","callbackId":"cb"},"cards":[)" + cards +
         R"(],"pagination":{"page":1,"limit":500,"totalCount":0,"hasNextPage":)" +
         (next ? "true" : "false") + "}}";
}

// A page of cards with the given ids and statements.
std::string cards_of(const std::vector<std::pair<std::string, std::string>>& cards) {
  // Ids and statements go into the JSON unescaped, so they must not contain quotes, backslashes or
  // line ends.
  std::string out;
  for (const auto& [id, statement] : cards) {
    if (!out.empty()) out += ",";
    out +=
        R"({"knowledgeId":")" + id + R"(","title":"T","knowledgeType":"fact","statement":")" +
        statement +
        R"(","importanceScore":0.5,"confidenceScore":0.5,"governed":false,"updatedAt":"u","createdAt":"c"})";
  }
  return R"({"collection":{"id":7,"name":"C","callbackId":"cb"},"cards":[)" + out +
         R"(],"pagination":{"page":1,"limit":500,"totalCount":0,"hasNextPage":false}})";
}

class CollectionSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    // Removing the folder first clears what an earlier process with the same id may have left.
    team_ = fs::temp_directory_path() / ("mvl-sync-" + std::to_string(::getpid()));
    fs::remove_all(team_);
    fs::create_directories(team_);
    client_ = api_client_new(portal_.url(), "tok", std::nullopt).value();
    // Id, name and callback id match the collection object in the scripted answers. The name "C"
    // is also why the tests look for the files in team_ / "C".
    info_.id = 7;
    info_.name = "C";
    info_.callback_id = "cb";
    info_.last_modified = "v1";
  }
  void TearDown() override { fs::remove_all(team_); }
  // Runs one sync with a fixed time. Log lines are added to log_, which is not cleared between
  // runs, so a test that syncs several times sees the lines of all its runs.
  Result<CollectionSyncResult> run() {
    return sync_collection(client_, info_, team_, "2026-01-01T00:00:00+00:00",
                           [this](const std::string& l) { log_.push_back(l); });
  }
  std::size_t card_requests() const {
    std::size_t n = 0;
    // The comparison adds 0 or 1. Requests for sources do not contain "/cards?" and stay out of
    // the count.
    for (const auto& r : portal_.log()) n += r.path.find("/cards?") != std::string::npos;
    return n;
  }
  // Declared before client_, so it is destroyed after it: the fake portal outlives the client that
  // talks to it.
  test::FakePortal portal_;
  ApiClient client_;
  CollectionInfo info_;
  fs::path team_;
  std::vector<std::string> log_;
};

TEST_F(CollectionSyncTest, PagesThenUnchangedCollectionSendsNothing) {
  // The fake answers one body per path; the pagination flag drives the pages.
  portal_.script("GET /api/v1/sync/collections/7/cards",
                 test::FakeAnswer(200, cards_page(0, 3, false)));
  // The second source has null content. The state is still expected to count 2 sources, so the
  // count follows the portal's list and not the files written.
  portal_.script(
      "GET /api/v1/sync/collections/7/sources",
      test::FakeAnswer(
          200,
          R"({"sources":[{"id":1,"name":"r.pdf","content":"x"},{"id":2,"name":"n","content":null}]})"));
  // The collection's folder is found through its .config; a Markdown note of
  // the user's in it survives reconciliation, a synced card that is gone does not.
  fs::create_directories(team_ / "C");
  ASSERT_TRUE(write_collection_config(team_ / "C", info_).ok());
  std::ofstream(team_ / "C" / "note.md") << "# my own note\n";
  // The temporary of a card a killed sync was writing goes with the next.
  std::ofstream(team_ / "C" / ".gone.md.tmp") << "half a card";
  // Dated an hour back, so the temporary is an old one when the sync meets it; a temporary written
  // just now is not covered here.
  fs::last_write_time(team_ / "C" / ".gone.md.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Built with card_file_text so that the file carries a card's front matter, which is what sets
  // it apart from note.md. The answer holds k0 to k2, so "old" is gone from the portal and makes
  // up the one deletion expected below.
  std::ofstream(team_ / "C" / "old.md") << card_file_text([] {
    Card c;
    c.knowledge_id = "old";
    return c;
  }());
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().cards_synced, 3u);
  EXPECT_EQ(r.value().cards_deleted, 1u);
  EXPECT_TRUE(fs::exists(team_ / "C" / "note.md"));
  EXPECT_FALSE(fs::exists(team_ / "C" / ".gone.md.tmp"));
  EXPECT_FALSE(fs::exists(team_ / "C" / "old.md"));
  EXPECT_TRUE(fs::exists(team_ / "C" / "sources" / "r.md"));
  EXPECT_NE(read_file_text(team_ / "C" / ".sync-state.json").value().find("\"sourcesCount\": 2"),
            std::string::npos);
  // info_ still says "v1", the stamp the first run recorded. The second run must therefore report
  // 0 cards and leave the number of card requests where it was.
  const auto before = card_requests();
  auto again = run();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().cards_synced, 0u);
  EXPECT_EQ(card_requests(), before);
}

TEST_F(CollectionSyncTest, FollowsPaginationAcrossPages) {
  // The full query is part of the scripted path, so the three pages get different answers: 500 +
  // 500 + 200 = 1200 cards. The last page starts at k1000, which makes k1199 the last card.
  const std::string cards = "GET /api/v1/sync/collections/7/cards?page=";
  portal_.script(cards + "1&limit=500", test::FakeAnswer(200, cards_page(0, 500, true)));
  portal_.script(cards + "2&limit=500", test::FakeAnswer(200, cards_page(500, 500, true)));
  portal_.script(cards + "3&limit=500", test::FakeAnswer(200, cards_page(1000, 200, false)));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().cards_synced, 1200u);
  // Comparing the whole list fixes the order of the requests, and also that nothing is asked for
  // after the page whose hasNextPage is false.
  std::vector<std::string> pages;
  for (const auto& q : portal_.log())
    if (q.path.find("/cards?") != std::string::npos)
      pages.push_back(q.path.substr(q.path.find('?')));
  EXPECT_EQ(pages, (std::vector<std::string>{"?page=1&limit=500", "?page=2&limit=500",
                                             "?page=3&limit=500"}));
  EXPECT_EQ(count_card_files(team_ / "C"), 1200u);
  EXPECT_TRUE(fs::exists(team_ / "C" / "k1199.md"));
}

TEST_F(CollectionSyncTest, ZeroCardsKeepLocalCardsAnd401KeepsState) {
  fs::create_directories(team_ / "C");
  ASSERT_TRUE(write_collection_config(team_ / "C", info_).ok());
  // Twelve local files against an answer with no cards. The count after the sync must still be 12,
  // and the warning has to name that number.
  for (int i = 0; i < 12; ++i)
    std::ofstream(team_ / "C" / ("c" + std::to_string(i) + ".md")) << "x";
  portal_.script("GET /api/v1/sync/collections/7/cards",
                 test::FakeAnswer(200, cards_page(0, 0, false)));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(count_card_files(team_ / "C"), 12u);
  bool warned = false;
  for (const auto& l : log_)
    warned |= l.find("WARNING: serwer zwrócił 0 kart, a lokalnie jest 12") != std::string::npos;
  EXPECT_TRUE(warned);
  // The state left by the successful run is the baseline for the failed one below.
  const std::string state = read_file_text(team_ / "C" / ".sync-state.json").value();
  // With a new stamp the sync cannot end early as unchanged, so it has to ask the portal and meets
  // the 401.
  info_.last_modified = "v2";
  portal_.script("GET /api/v1/sync/collections/7/cards", test::FakeAnswer(401, ""));
  auto unauthorized = run();
  ASSERT_FALSE(unauthorized.ok());
  EXPECT_EQ(unauthorized.error(), "Unauthorized");
  // A failed sync must leave the state byte for byte as it was. If "v2" were recorded here, the
  // next sync would take the collection as up to date and never fetch the missed change.
  EXPECT_EQ(read_file_text(team_ / "C" / ".sync-state.json").value(), state);
}

// A card edited here survives every later sync: when only the collection's
// stamp moved, when the portal changed that card, and when the portal no
// longer has it. Cards not edited here follow the portal.
TEST_F(CollectionSyncTest, ACardEditedHereIsNeverReplacedByTheNextSync) {
  const std::string cards = "GET /api/v1/sync/collections/7/cards";
  portal_.script(cards, test::FakeAnswer(200, cards_of({{"k0", "S0"}, {"k1", "S1"}})));
  ASSERT_TRUE(run().ok());
  const fs::path edited = team_ / "C" / "k1.md";
  // The edit is the synced text plus one line, so the file no longer matches what the last sync
  // recorded for it. Later comparisons with this string show that not even a part of the file was
  // rewritten.
  const std::string mine = read_file_text(edited).value() + "\nA line written on this computer.\n";
  std::ofstream(edited, std::ios::trunc) << mine;
  // Counts over the whole log so far, not per sync: 1 after the run with "v2", and 4 at the end
  // after "v2", "v3", "v3b" and "v4".
  auto kept_logged = [this] {
    return std::count_if(log_.begin(), log_.end(), [](const std::string& l) {
      return l.find("Kept the local edit of k1.md") != std::string::npos;
    });
  };

  // Only the collection's stamp moved.
  info_.last_modified = "v2";
  auto stamp = run();
  ASSERT_TRUE(stamp.ok()) << stamp.error();
  EXPECT_EQ(read_file_text(edited).value(), mine);
  EXPECT_EQ(stamp.value().cards_kept_local, 1u);
  EXPECT_EQ(stamp.value().cards_team_differs, 0u) << "the portal's text did not change";
  // The outer value() unwraps the reading itself; the optional inside is empty when no team
  // version is kept. A missing version is therefore not an error.
  EXPECT_EQ(read_team_version(edited).value(), std::nullopt);
  EXPECT_EQ(kept_logged(), 1);

  // The portal changed both cards: the one not edited here follows it.
  info_.last_modified = "v3";
  portal_.script(cards, test::FakeAnswer(200, cards_of({{"k0", "S0 new"}, {"k1", "S1 new"}})));
  auto changed = run();
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(read_file_text(team_ / "C" / "k0.md").value().find("S0 new"), std::string::npos);
  EXPECT_EQ(read_file_text(edited).value(), mine);
  // The team's new text is kept beside the card, counted and listed.
  EXPECT_EQ(changed.value().cards_team_differs, 1u);
  std::optional<std::string> team = read_team_version(edited).value();
  ASSERT_TRUE(team.has_value());
  EXPECT_NE(team->find("S1 new"), std::string::npos);
  EXPECT_EQ(team_version_names(team_ / "C"), std::set<std::string>{"k1.md"});
  // k0 took the portal's text directly, so there is no second version to keep beside it.
  EXPECT_EQ(read_team_version(team_ / "C" / "k0.md").value(), std::nullopt);
  // A later sync with the portal unchanged still says so.
  info_.last_modified = "v3b";
  auto still = run();
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still.value().cards_team_differs, 1u);
  EXPECT_TRUE(read_team_version(edited).value().has_value());

  // The portal dropped the edited card: it stays; the other one goes.
  info_.last_modified = "v4";
  portal_.script(cards, test::FakeAnswer(200, cards_of({{"k2", "S2"}})));
  auto dropped = run();
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(read_file_text(edited).value(), mine);
  EXPECT_FALSE(fs::exists(team_ / "C" / "k0.md"));
  // Just k0 counts as deleted. The edited k1 has also gone from the portal, but it stays on disk
  // and out of this number.
  EXPECT_EQ(dropped.value().cards_deleted, 1u);
  EXPECT_EQ(read_team_version(edited).value(), std::nullopt) << "the team has none any more";
  EXPECT_EQ(kept_logged(), 4);
}

// Once the card takes the portal's text again (here: the user removed the
// edited file), the team's version kept beside it goes.
TEST_F(CollectionSyncTest, TheTeamVersionGoesOnceTheCardFollowsThePortalAgain) {
  const std::string cards = "GET /api/v1/sync/collections/7/cards";
  portal_.script(cards, test::FakeAnswer(200, cards_of({{"k1", "S1"}})));
  ASSERT_TRUE(run().ok());
  const fs::path card = team_ / "C" / "k1.md";
  // Appending a line makes the file differ from the recorded version, so the next sync keeps it
  // and puts the portal's new text beside it.
  std::ofstream(card, std::ios::app) << "\nmine\n";
  info_.last_modified = "v2";
  portal_.script(cards, test::FakeAnswer(200, cards_of({{"k1", "S1 new"}})));
  ASSERT_TRUE(run().ok());
  // The team version has to exist at this point, otherwise its absence at the end would prove
  // nothing.
  ASSERT_TRUE(read_team_version(card).value().has_value());

  // With the file gone there is no local edit left to protect, which is the "missing" case of
  // card_update: the portal's text is written.
  fs::remove(card);
  // The scripted answer stays the same; the new stamp alone makes the sync go through the cards
  // again.
  info_.last_modified = "v3";
  auto again = run();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().cards_team_differs, 0u);
  EXPECT_NE(read_file_text(card).value().find("S1 new"), std::string::npos);
  EXPECT_EQ(read_team_version(card).value(), std::nullopt);
  EXPECT_TRUE(team_version_names(team_ / "C").empty());
}

// The rule for one card file, by what is on disk and what the last sync
// recorded.
TEST(CardUpdate, KeepsOnlyFilesChangedSinceTheLastSync) {
  // Three states a last sync can leave: a time of 100 with a record for a.md, the same time
  // without a record, and no sync at all.
  SyncedCards recorded{{{"a.md", "base"}}, 100};
  SyncedCards unrecorded{{}, 100};
  SyncedCards never{{}, std::nullopt};
  // The portal's text is "portal" in each row. With a record the text decides and the time does
  // not: "base" at 500 is overwritten, "mine" at 50 is kept although it is older than the sync at
  // 100. Without a record the time decides: 150 is after 100, so the file is kept, while 50 is
  // before it and the file is overwritten. With no earlier sync there is no time to compare with,
  // and the portal's text is written.
  struct Case {
    const char* what;
    std::optional<std::string> local;
    std::int64_t mtime;
    const SyncedCards* previous;
    CardUpdate want;
  } cases[] = {
      {"missing", std::nullopt, 0, &recorded, CardUpdate::write},
      {"already the portal's", "portal", 500, &recorded, CardUpdate::unchanged},
      {"still the recorded version", "base", 500, &recorded, CardUpdate::write},
      {"edited here", "mine", 50, &recorded, CardUpdate::keep_local},
      {"no record, modified after the sync", "mine", 150, &unrecorded, CardUpdate::keep_local},
      {"no record, older than the sync", "old", 50, &unrecorded, CardUpdate::write},
      {"never synced", "old", 150, &never, CardUpdate::write},
  };
  for (const Case& c : cases)
    EXPECT_EQ(card_update(c.local, c.mtime, "portal", *c.previous, "a.md"), c.want) << c.what;
}

// Pages of cards are transfers: a slow page that keeps coming completes past
// the client's bound for answers, a page that goes silent fails on the stall.
TEST_F(CollectionSyncTest, ASlowPageCompletesAndAStalledPageFailsOnTheStall) {
  HttpSettings settings = api_client_settings();
  // The bound for a whole answer is far below what the slow page takes, and the stall limit is far
  // above the pause between its pieces. The page can complete only if the stall limit alone
  // applies to it.
  settings.total_timeout = std::chrono::milliseconds(300);
  settings.stall_timeout = std::chrono::seconds(1);
  // Replaces the client from SetUp, which was made without these short limits.
  client_ = api_client_new(portal_.url(), "tok", std::nullopt, settings).value();
  test::FakeAnswer slow(200, cards_page(0, 200, false));
  // Adding 1 rounds the piece up, so the body goes out in at most 12 pieces: 1200 bytes would give
  // pieces of 101 bytes, the twelfth one shorter. Twelve pauses of 50 ms make twice the 300 ms
  // bound.
  slow.trickle_piece = slow.body.size() / 12 + 1;
  slow.trickle_every = std::chrono::milliseconds(50);  // about 600 ms in all
  portal_.script("GET /api/v1/sync/collections/7/cards", slow);
  portal_.script("GET /api/v1/sync/collections/7/sources",
                 test::FakeAnswer(200, R"({"sources":[]})"));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().cards_synced, 200u);

  info_.last_modified = "v2";
  // The answer now goes silent after one piece's worth of data. The expected error names the stall
  // limit of 1 s, so the failure must come from the silence and not from the 300 ms bound.
  slow.stall_after = slow.trickle_piece;
  portal_.script("GET /api/v1/sync/collections/7/cards", slow);
  auto stalled = run();
  ASSERT_FALSE(stalled.ok());
  EXPECT_NE(stalled.error().find("stalled: no data for 1 s"), std::string::npos) << stalled.error();
}

}  // namespace
}  // namespace mvl
