/*
 * Gives each sync test a temporary workspace with one team-shared project in folder `p`, and a
 * fake portal that already holds the record for it. SetUp builds both sides. A test then puts
 * files in the folder or on the portal, runs sync, and reads the outcome from the returned
 * summary, the files, the portal's bytes, the stored bases or the request log.
 */
#pragma once
// A shared project folder and a fake portal that serves its team copy, for
// the tests of the sync run.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/hash.h"
#include "portal/api_client.h"
#include "portal/fake_portal.h"
#include "project_sync/run.h"
#include "project_sync/store.h"
#include "support/temp_env.h"

namespace mvl::test {

inline constexpr std::int64_t kCloudId = 7;
inline constexpr std::int64_t kTeam = 4;
// The sync runs' time: 2026-01-01 00:00:00 UTC.
inline constexpr std::int64_t kSyncNow = 1767225600;

inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path);
}

// The team and cloud ids stand here as text and must stay equal to kTeam and kCloudId, or the
// folder and the portal's record no longer belong together.
inline void make_shared_project(const std::filesystem::path& folder) {
  write_file(folder / "_project.md",
             "---\ntitle: P\nsharing: team\nteam_id: 4\ncloud_id: 7\n---\n\nThe project.\n");
}

class SyncRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    portal_ = std::make_unique<FakePortal>();
    portal_->enable_crew();
    portal_->crew([](FakeCrew& c) {
      c.projects[kCloudId] = FakeCrewProject{kCloudId, "p", std::nullopt, std::nullopt, {}};
      return 0;
    });
    make_shared_project(project());
  }
  void TearDown() override {
    portal_.reset();
    TempDirTest::TearDown();
  }

  std::filesystem::path project() const { return workspace() / "p"; }

  ApiClient client() const {
    HttpSettings settings = api_client_settings();
    settings.total_timeout = std::chrono::milliseconds(400);
    return api_client_new(portal_->url(), "tok", kTeam, settings).value();
  }

  CrewSyncSummary sync(const std::filesystem::path& folder, const CrewSyncOptions& options = {}) {
    Result<CrewSyncSummary> done = crew_sync_project(kTeam, client(), folder, kSyncNow, options);
    // Doesn't end the test: after a failed run the caller gets an empty summary, so zero counts
    // alone don't prove a quiet run.
    EXPECT_TRUE(done.ok()) << done.error();
    return done.ok() ? done.value() : CrewSyncSummary{};
  }
  CrewSyncSummary sync() { return sync(project()); }

  void portal_put(const std::string& rel, const std::string& bytes) {
    portal_->crew([&](FakeCrew& c) {
      c.put(kCloudId, rel, bytes);
      return 0;
    });
  }
  std::optional<std::string> portal_bytes(const std::string& rel) {
    return portal_->crew([&](FakeCrew& c) { return c.bytes_of(kCloudId, rel); });
  }
  BaseMap bases(const std::filesystem::path& folder) {
    BaseMap out;
    auto db = open_crew_store(folder);
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return out;
    Result<BaseMap> state = load_remote_state(*db);
    EXPECT_TRUE(state.ok());
    if (state.ok()) out = std::move(*state);
    return out;
  }
  std::size_t count_requests(const std::string& method, const std::string& prefix) {
    std::size_t n = 0;
    // `rfind(prefix, 0)` can match only at position 0, so a request counts when its path starts
    // with the prefix.
    for (const auto& r : portal_->log())
      n += r.method == method && r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::unique_ptr<FakePortal> portal_;
};

}  // namespace mvl::test
