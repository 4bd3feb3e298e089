// Blob transfers are bounded by silence, not by their total time: a slow
// line that keeps carrying bytes completes however long it takes, a line
// that goes quiet fails after the stall time with the transport's text.

#include <gtest/gtest.h>

#include "project_sync/project_files.h"
#include "project_sync/sync_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class SyncTransfers : public SyncRunTest {
 protected:
  // The fixture's 400 ms in all for the portal's answers, and a stall time
  // of 2 s (or `stall`) for transfers.
  ApiClient slow_line_client(std::chrono::seconds stall = std::chrono::seconds(2)) const {
    HttpSettings settings = api_client_settings();
    settings.total_timeout = std::chrono::milliseconds(400);
    settings.stall_timeout = stall;
    return api_client_new(portal_->url(), "tok", kTeam, settings).value();
  }

  CrewSyncSummary sync_slow_line(std::chrono::seconds stall = std::chrono::seconds(2)) {
    Result<CrewSyncSummary> done =
        crew_sync_project(kTeam, slow_line_client(stall), project(), kSyncNow);
    EXPECT_TRUE(done.ok()) << done.error();
    return done.ok() ? done.value() : CrewSyncSummary{};
  }

  // "big.md" on the portal, its blob served 4 KiB every 40 ms (or `every`).
  std::string trickle_big_file(std::optional<std::size_t> stall_after,
                               std::chrono::milliseconds every = std::chrono::milliseconds(40)) {
    const std::string bytes(64 * 1024, 'b');
    portal_put("big.md", bytes);
    FakeAnswer slow(200, bytes);
    slow.trickle_piece = 4096;
    slow.trickle_every = every;
    slow.stall_after = stall_after;
    portal_->script("GET /crew-blob/" + blake3_hex(bytes), slow);
    return bytes;
  }
};

TEST_F(SyncTransfers, ASlowDownloadLongerThanTheAnswerBoundCompletes) {
  const std::string bytes = trickle_big_file(std::nullopt);  // about 640 ms
  const CrewSyncSummary done = sync_slow_line();
  EXPECT_TRUE(done.errors.empty()) << done.errors.front();
  EXPECT_EQ(done.downloaded, 1u);
  EXPECT_EQ(read_bytes(project() / "big.md"), bytes);
}

// The stall time counts from the last byte: a line that never goes quiet for
// a second completes although the whole download takes more than twice that.
TEST_F(SyncTransfers, ASteadyDownloadLongerThanItsStallTimeCompletes) {
  const std::string bytes = trickle_big_file(std::nullopt, std::chrono::milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  const CrewSyncSummary done = sync_slow_line(std::chrono::seconds(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // 16 × 150 ms
  EXPECT_TRUE(done.errors.empty()) << done.errors.front();
  EXPECT_EQ(done.downloaded, 1u);
  EXPECT_EQ(read_bytes(project() / "big.md"), bytes);
}

TEST_F(SyncTransfers, AStalledDownloadFailsWithTheTransportsText) {
  trickle_big_file(8192);
  const CrewSyncSummary done = sync_slow_line();
  ASSERT_EQ(done.errors.size(), 1u);
  const std::string& error = done.errors.front();
  EXPECT_EQ(error.rfind("big.md: ", 0), 0u) << error;
  EXPECT_NE(error.find("stalled: no data for 2 s"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(project() / "big.md"));
  for (const auto& e : fs::recursive_directory_iterator(project()))
    EXPECT_EQ(e.path().filename().string().find("download"), std::string::npos) << e.path();
}

// The portal takes longer than the answer bound to take an upload in, but
// less than the stall time.
TEST_F(SyncTransfers, AnUploadAnsweredLateButWithinTheStallTimeCompletes) {
  write_file(project() / "up.md", std::string(32 * 1024, 'u'));
  portal_->on_request([](const LoggedRequest& r) {
    if (r.method == "PUT") std::this_thread::sleep_for(std::chrono::milliseconds(700));
  });
  const CrewSyncSummary done = sync_slow_line();
  portal_->on_request(nullptr);
  EXPECT_TRUE(done.errors.empty()) << done.errors.front();
  EXPECT_EQ(portal_bytes("up.md"), std::string(32 * 1024, 'u'));
}

}  // namespace
}  // namespace mvl::test
