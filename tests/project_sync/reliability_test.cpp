#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <thread>

#include "project_sync/project_files.h"
#include "project_sync/sync_fixture.h"
#include "workspace/index_location.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// Every version of `rel` this side holds: the file and its conflict copies.
std::set<std::string> local_versions(const fs::path& project, const std::string& rel) {
  std::set<std::string> out;
  if (auto bytes = read_bytes(project / rel)) out.insert(*bytes);
  const std::string stem = fs::path(rel).stem().string() + ".conflict-";
  for (const auto& e : fs::directory_iterator(project / fs::path(rel).parent_path())) {
    if (e.path().filename().string().rfind(stem, 0) == 0) out.insert(*read_bytes(e.path()));
  }
  return out;
}

class SyncReliabilityTest : public SyncRunTest {
 protected:
  std::set<std::string> portal_versions(const std::string& rel) {
    return portal_->crew([&](FakeCrew& c) {
      std::set<std::string> out;
      const std::string stem = fs::path(rel).stem().string() + ".conflict-";
      for (const auto& [path, file] : c.projects[kCloudId].files) {
        if (file.deleted) continue;
        const std::string name = fs::path(path).filename().string();
        if (path == rel || name.rfind(stem, 0) == 0) out.insert(c.blobs.at(file.hash));
      }
      return out;
    });
  }
};

TEST_F(SyncReliabilityTest, InterruptedRunsLoseNothing) {
  const FakeFault faults[] = {FakeFault::status_500, FakeFault::too_late, FakeFault::cut_body};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fs::path folder = workspace() / ("p" + std::to_string(seed));
    make_shared_project(folder);
    portal_->crew([](FakeCrew& c) {
      c.projects[kCloudId].files.clear();
      return 0;
    });
    for (int i = 0; i < 6; ++i)
      write_file(folder / "notes" / ("f" + std::to_string(i) + ".md"), "v0 " + std::to_string(i));
    ASSERT_TRUE(sync(folder).errors.empty());

    std::mt19937 rng(seed);
    const std::string tag = std::to_string(rng());
    // Changes on both sides since the last agreement.
    write_file(folder / "notes/f1.md", "local " + tag);
    portal_put("notes/f2.md", "portal " + tag);
    write_file(folder / "notes/f3.md", "local3 " + tag);
    portal_put("notes/f3.md", "portal3 " + tag);
    fs::remove(folder / "notes/f4.md");
    portal_->crew([](FakeCrew& c) {
      c.projects[kCloudId].files["notes/f5.md"].deleted = true;
      return 0;
    });
    write_file(folder / "notes/n1.md", "new local " + tag);
    portal_put("notes/n2.md", "new portal " + tag);

    portal_->fail_request(1 + rng() % 14, faults[seed % 3]);
    (void)crew_sync_project(kTeam, client(), folder, kSyncNow);  // interrupted somewhere
    portal_->fail_request(0, FakeFault::none);
    std::this_thread::sleep_for(std::chrono::milliseconds(seed % 3 == 1 ? 700 : 0));
    // A clean rerun; a conflict copy it saves reaches the portal one run later.
    sync(folder);
    sync(folder);
    const CrewSyncSummary last = sync(folder);
    EXPECT_TRUE(last.errors.empty()) << last.errors[0];
    EXPECT_EQ(last.uploaded + last.downloaded + last.deleted, 0u);

    const std::vector<std::pair<std::string, std::string>> latest = {
        {"notes/f0.md", "v0 0"},
        {"notes/f1.md", "local " + tag},
        {"notes/f2.md", "portal " + tag},
        {"notes/f3.md", "portal3 " + tag},
        {"notes/n1.md", "new local " + tag},
        {"notes/n2.md", "new portal " + tag}};
    for (const auto& [rel, bytes] : latest) {
      EXPECT_TRUE(local_versions(folder, rel).count(bytes)) << rel;
      EXPECT_TRUE(portal_versions(rel).count(bytes)) << rel;
    }
    // The local side of the conflict stays where it was.
    EXPECT_EQ(read_bytes(folder / "notes/f3.md"), "local3 " + tag);
    EXPECT_FALSE(fs::exists(folder / "notes/f5.md"));
    // No partial file: every file holds one of the versions, no temporary is left.
    std::set<std::string> known;
    for (int i = 0; i < 6; ++i) known.insert("v0 " + std::to_string(i));
    for (const auto& [rel, bytes] : latest) known.insert(bytes);
    known.insert("local3 " + tag);
    for (const auto& e : fs::recursive_directory_iterator(folder / "notes")) {
      if (!e.is_regular_file()) continue;
      EXPECT_TRUE(known.count(*read_bytes(e.path()))) << e.path();
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
    fs::remove_all(folder);
    (void)remove_crew_store(folder);
  }
}

TEST_F(SyncReliabilityTest, TwoMembersEditingOneFile) {
  const fs::path a = dir() / "member-a" / "p";
  const fs::path b = dir() / "member-b" / "p";
  make_shared_project(a);
  write_file(a / "plan.md", "v0");
  ASSERT_TRUE(sync(a).errors.empty());
  fs::create_directories(b);
  make_shared_project(b);
  sync(b);
  ASSERT_EQ(read_bytes(b / "plan.md"), "v0");

  write_file(a / "plan.md", "edited by a");
  write_file(b / "plan.md", "edited by b");
  std::thread ta([&] { sync(a); });
  std::thread tb([&] { sync(b); });
  ta.join();
  tb.join();
  sync(a);
  sync(b);

  const std::string winner = *portal_bytes("plan.md");
  ASSERT_TRUE(winner == "edited by a" || winner == "edited by b");
  const fs::path loser = winner == "edited by a" ? b : a;
  const fs::path won = winner == "edited by a" ? a : b;
  EXPECT_EQ(read_bytes(won / "plan.md"), winner);
  EXPECT_NE(read_bytes(loser / "plan.md"), winner);
  EXPECT_EQ(read_bytes(conflict_copy_path(loser, "plan.md", blake3_hex(winner))), winner);
}

// A portal entry whose path holds a NUL byte names no file here: it is
// never cut at the NUL into "notes/plan.md", so the local edits of that
// file survive (and are shared), and a later change on both sides still
// gets its conflict copy.
TEST_F(SyncReliabilityTest, APathWithANulByteFromThePortalTouchesNoFile) {
  const fs::path folder = workspace() / "p";
  make_shared_project(folder);
  write_file(folder / "notes/plan.md", "v0");
  ASSERT_TRUE(sync(folder).errors.empty());
  write_file(folder / "notes/plan.md", "local edits");
  portal_put(std::string("notes/plan.md\0.x", 17), "portal bytes");
  sync(folder);
  EXPECT_EQ(read_bytes(folder / "notes/plan.md"), "local edits");
  for (const auto& e : fs::directory_iterator(folder / "notes")) {
    EXPECT_EQ(e.path().filename().string().find("conflict"), std::string::npos) << e.path();
  }

  EXPECT_EQ(portal_bytes("notes/plan.md"), "local edits");

  write_file(folder / "notes/plan.md", "more local edits");
  portal_put("notes/plan.md", "portal version");
  sync(folder);
  EXPECT_EQ(local_versions(folder, "notes/plan.md"),
            (std::set<std::string>{"more local edits", "portal version"}));
}

// The store is found by the folder's path; a different folder at that path,
// or the folder shared as another team copy, must not inherit its bases, or
// every file missing here would be deleted on the portal.
TEST_F(SyncReliabilityTest, AnotherFolderAtTheSamePathDeletesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> replace;  // (folder, scratch)
  };
  const Case cases[] = {
      {"removed and made again",
       [](const fs::path& folder, const fs::path&) {
         fs::remove_all(folder);
         make_shared_project(folder);
       }},
      {"an old copy with its id moved into its place",
       [](const fs::path& folder, const fs::path& scratch) {
         fs::copy(folder, scratch, fs::copy_options::recursive);
         fs::remove_all(scratch / "b.md");
         fs::remove_all(folder);
         fs::rename(scratch, folder);
       }},
      {"its id file lost, the same folder otherwise",
       [](const fs::path& folder, const fs::path&) {
         fs::remove(sync_identity_path(folder));
         fs::remove(folder / "b.md");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_->crew([](FakeCrew& crew) {
      crew.projects[kCloudId].files.clear();
      return 0;
    });
    const fs::path folder = workspace() / "p";
    fs::remove_all(folder);
    (void)remove_crew_store(folder);
    make_shared_project(folder);
    write_file(folder / "a.md", "a");
    write_file(folder / "b.md", "b");
    ASSERT_TRUE(sync(folder).errors.empty());
    ASSERT_EQ(portal_bytes("b.md"), "b");

    c.replace(folder, dir() / "scratch");
    const std::size_t deletes = count_requests("DELETE", "/api/v1/crewvault/sync/projects/");
    const CrewSyncSummary summary = sync(folder);
    EXPECT_TRUE(summary.errors.empty()) << summary.errors[0];
    EXPECT_EQ(summary.deleted, 0u);
    EXPECT_EQ(count_requests("DELETE", "/api/v1/crewvault/sync/projects/"), deletes);
    EXPECT_EQ(portal_bytes("a.md"), "a");
    EXPECT_EQ(portal_bytes("b.md"), "b");
    EXPECT_EQ(read_bytes(folder / "b.md"), "b");  // merged back as on a first sync
  }
}

TEST_F(SyncReliabilityTest, AFolderSharedAsAnotherTeamCopyStartsAfresh) {
  write_file(project() / "a.md", "a");
  ASSERT_TRUE(sync().errors.empty());
  ASSERT_FALSE(bases(project()).empty());
  // The identity stays while nothing changes: a deletion still reaches the portal.
  write_file(project() / "gone.md", "g");
  ASSERT_TRUE(sync().errors.empty());
  fs::remove(project() / "gone.md");
  EXPECT_EQ(sync().deleted, 1u);

  ASSERT_TRUE(open_crew_sync_store(project(), kCloudId + 1).ok());
  EXPECT_TRUE(bases(project()).empty());
}

TEST_F(SyncReliabilityTest, ADamagedStoreIsSetAsideAndTheSyncStartsAfresh) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& store)> damage;
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& store) {
         fs::remove(store.string() + "-wal");
         fs::remove(store.string() + "-shm");
         write_file(store, std::string(8192, 'x'));
       }},
      {"a folder in its place",
       [](const fs::path& store) {
         fs::remove(store.string() + "-wal");
         fs::remove(store.string() + "-shm");
         fs::remove(store);
         fs::create_directories(store / "inside");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = project();
    write_file(folder / "same.md", "same");
    write_file(folder / "mine.md", "mine");
    ASSERT_TRUE(sync().errors.empty());
    // Meanwhile: one file changed here, one on the portal, one on both sides.
    write_file(folder / "mine.md", "mine, edited here");
    portal_->crew([](FakeCrew& crew) {
      crew.put(kCloudId, "theirs.md", "theirs");
      return 0;
    });
    const fs::path store = crew_db_path(folder);
    c.damage(store);

    const CrewSyncSummary summary = sync();
    EXPECT_TRUE(summary.errors.empty()) << summary.errors[0];
    EXPECT_EQ(summary.deleted, 0u);
    // The damaged store lies beside the new one.
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(store.parent_path()))
      aside += e.path().filename().string().starts_with("crew.db.damaged-") ? 1 : 0;
    EXPECT_GE(aside, 1u);
    EXPECT_TRUE(fs::is_regular_file(store));
    // Files equal on both sides make no conflict copy; the rest are merged.
    EXPECT_EQ(local_versions(folder, "same.md"), std::set<std::string>{"same"});
    EXPECT_EQ(read_bytes(folder / "theirs.md"), "theirs");
    EXPECT_EQ(local_versions(folder, "mine.md"),
              (std::set<std::string>{"mine", "mine, edited here"}));
    EXPECT_FALSE(bases(folder).empty());
    // And the next sync runs on the new store.
    EXPECT_TRUE(sync().errors.empty());
    for (const auto& e : fs::directory_iterator(store.parent_path()))
      if (e.path().filename().string().starts_with("crew.db.damaged-")) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".conflict-") != std::string::npos)
        fs::remove(e.path());
  }
}

}  // namespace
}  // namespace mvl::test
