/*
 * Runs whole knowledge sync passes against a scripted portal, either through the trigger command
 * or directly with test options. A pass needs a token, fetches the manifest, then the cards and
 * sources of the enabled collections, and reports progress as events while it updates a shared
 * state. The tests compare event order, portal requests, files and that state after success, a
 * rejected token, a failing collection and a second pass started during the first. The state is
 * guarded by its mutex, as passes may run on different threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "../portal/fake_portal.h"
#include "commands/knowledge/sync.h"
#include "core/file_read.h"
#include "knowledge/sync_run.h"
#include "knowledge/sync_state.h"
#include "support/app_fixture.h"
#include "workspace/config.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Both collections are ready, but the fixture enables only 7, so 8 shows whether the pass filters.
constexpr const char* kManifest =
    R"({"teams":[{"id":5,"name":"Team","slug":"team","collections":[)"
    R"({"id":7,"name":"C","callbackId":"cb","cardCount":2,"lastModified":"v1","status":"ready"},)"
    R"({"id":8,"name":"Off","callbackId":"cb","cardCount":1,"lastModified":"v1","status":"ready"}]}]})";

// Two cards on a single page: hasNextPage is false, so one request is enough.
constexpr const char* kCards =
    R"({"collection":{"id":7,"name":"C","callbackId":"cb"},"cards":[)"
    R"({"knowledgeId":"k1","title":"T","knowledgeType":"fact","statement":"S","importanceScore":0.5,"confidenceScore":0.5,"governed":false,"updatedAt":"u","createdAt":"c"},)"
    R"({"knowledgeId":"k2","title":"T","knowledgeType":"fact","statement":"S","importanceScore":0.5,"confidenceScore":0.5,"governed":false,"updatedAt":"u","createdAt":"c"}],)"
    R"("pagination":{"page":1,"limit":500,"totalCount":2,"hasNextPage":false}})";

class SyncCommandsTest : public test::ShellTest {
 protected:
  // No token is stored here, so a test that needs the portal has to call sign_in first. The
  // configuration needs the portal's address, which is known because the portal member already
  // exists.
  void SetUp() override {
    ShellTest::SetUp();
    root_ = dir() / "ws";
    fs::create_directories(root_);
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.workspace_root = root_;
                  c.dashboard_url = portal_.url();
                  c.setup_complete = true;
                  c.enabled_collection_ids = {7};
                  return true;
                }).ok());
  }
  // A fatal check inside a helper leaves only the helper; the test itself goes on, already marked
  // as failed.
  void sign_in() { ASSERT_TRUE(call("store_token", R"({"token":"tok"})").ok); }
  SyncState& state() { return *app().context().states.find<SyncState>(); }
  // Returns when the pass has ended. The wait before a retry is zero by default so that the
  // failing case stays quick, and the log callback locks because two passes can write lines at
  // once.
  void run(std::chrono::milliseconds retry_wait = std::chrono::milliseconds(0)) {
    SyncRunOptions options;
    options.retry_wait = retry_wait;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    run_knowledge_sync(app().context(), state(), options);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events_.events()) out.push_back(e.name);
    return out;
  }
  bool logged(std::string_view line) {
    std::lock_guard lock(log_mutex_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  test::FakePortal portal_;
  fs::path root_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(SyncCommandsTest, WithoutTokenLogsTwoLinesAndEmitsNothing) {
  EXPECT_EQ(json::dump_compact(value_of(call("get_sync_status"))),
            R"({"isSyncing":false,"lastError":null,"lastSync":null})");
  run();
  // Without a token the pass stops before its first event and before it contacts the portal.
  EXPECT_EQ(log_, (std::vector<std::string>{"[sync] Starting sync...",
                                            "[sync] No token in keychain, skipping"}));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(portal_.log().empty());
}

TEST_F(SyncCommandsTest, FullPassSyncsEnabledCollectionsAndReportsThem) {
  sign_in();
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(200, kManifest));
  portal_.script("GET /api/v1/sync/collections/7/cards", test::FakeAnswer(200, kCards));
  portal_.script("GET /api/v1/sync/collections/7/sources",
                 test::FakeAnswer(200, R"({"sources":[]})"));
  // The events are checked straight after the answer, so the command has to finish the pass before
  // it returns.
  ASSERT_TRUE(call("trigger_sync").ok);
  EXPECT_EQ(names(),
            (std::vector<std::string>{"sync-started", "sync-collection-done", "sync-complete"}));
  // Both k1 and k2 are new, hence two synced cards and zeros elsewhere.
  EXPECT_EQ(
      json::dump_compact(events_.payloads("sync-collection-done").at(0)),
      R"({"cardsDeleted":0,"cardsKeptLocal":0,"cardsSynced":2,"cardsTeamDiffers":0,"name":"C"})");
  const fs::path team = root_ / ".mervoline" / "knowledge" / "Team";
  EXPECT_TRUE(fs::exists(team / ".config"));
  EXPECT_TRUE(fs::exists(team / "C" / "k1.md"));
  EXPECT_FALSE(fs::exists(team / "Off"));
  // A missing folder alone would not prove that the disabled collection was skipped; it must not
  // be requested either.
  for (const auto& r : portal_.log()) EXPECT_EQ(r.path.find("/collections/8/"), std::string::npos);
  const json::Value status = value_of(call("get_sync_status"));
  EXPECT_FALSE(status["isSyncing"].get<bool>());
  EXPECT_TRUE(status["lastError"].is_null());
  ASSERT_TRUE(status["lastSync"].is_string());
  // The event and the status must carry the same time, so a listener need not ask again.
  EXPECT_EQ(events_.payloads("sync-complete").at(0), status["lastSync"]);
}

TEST_F(SyncCommandsTest, ManifestUnauthorizedExpiresTheToken) {
  sign_in();
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(401, ""));
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"sync-started", "auth-expired"}));
  EXPECT_TRUE(logged("[sync] Unauthorized — token expired"));
  // The fields are read directly rather than through the status command, so the lock is taken
  // here.
  const std::lock_guard lock(state().mutex);
  EXPECT_FALSE(state().syncing);
  EXPECT_EQ(state().last_error, "Token expired");
  // A pass that ended on a rejected token must not count as a sync, and syncing must be cleared or
  // later passes would be refused.
  EXPECT_FALSE(state().last_sync);
}

TEST_F(SyncCommandsTest, CollectionFailingTwiceReportsItAndPassStillCompletes) {
  sign_in();
  portal_.script("GET /api/v1/sync/manifest", test::FakeAnswer(200, kManifest));
  portal_.script("GET /api/v1/sync/collections/7/cards", test::FakeAnswer(500, ""));
  run();
  std::size_t card_requests = 0;
  // Each comparison adds 0 or 1, so the sum is the number of card requests.
  for (const auto& r : portal_.log()) card_requests += r.path.find("/cards?") != std::string::npos;
  EXPECT_EQ(card_requests, 2u);  // one retry, no third call
  EXPECT_EQ(names(), (std::vector<std::string>{"sync-started", "sync-error", "sync-complete"}));
  const std::string error = events_.payloads("sync-error").at(0).get<std::string>();
  // Position 0 means the message starts with this text: the collection's name, then the portal's
  // status.
  EXPECT_EQ(error.rfind("C: API error: 500", 0), 0u) << error;
  const std::lock_guard lock(state().mutex);
  EXPECT_FALSE(state().syncing);
  // One failed collection is reported by its event alone. The pass still completes, so the state
  // holds a sync time and no error.
  EXPECT_FALSE(state().last_error);
  EXPECT_TRUE(state().last_sync);
}

TEST_F(SyncCommandsTest, SecondConcurrentPassIsRefused) {
  sign_in();
  // The slow answer holds the first pass inside its manifest request long enough for the second to
  // arrive.
  portal_.script("GET /api/v1/sync/manifest",
                 test::FakeAnswer(200, R"({"teams":[]})", std::chrono::milliseconds(400)));
  std::thread first([this] { run(); });
  // Waiting for the event makes sure the first pass has claimed the state; without it the second
  // call might start first.
  ASSERT_TRUE(events_.wait_for("sync-started", 1, std::chrono::seconds(5)));
  EXPECT_TRUE(value_of(call("get_sync_status"))["isSyncing"].get<bool>());
  run();
  // The counts below are final only after the first pass has ended. One manifest request shows
  // that the refused pass never reached the portal.
  first.join();
  EXPECT_TRUE(logged("[sync] Already syncing, skipping"));
  EXPECT_EQ(events_.count("sync-started"), 1u);
  EXPECT_EQ(events_.count("sync-complete"), 1u);
  std::size_t manifests = 0;
  for (const auto& r : portal_.log()) manifests += r.path == "/api/v1/sync/manifest";
  EXPECT_EQ(manifests, 1u);
}

}  // namespace
}  // namespace mvl
