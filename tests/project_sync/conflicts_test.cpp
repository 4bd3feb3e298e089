// A file changed on both sides is held in conflict until the user has
// merged: its conflict copy stays on this computer, is written once, and
// its deletion makes the merged local file the one that goes up.

#include <gtest/gtest.h>

#include "project_sync/project_files.h"
#include "project_sync/sync_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class SyncConflicts : public SyncRunTest {
 protected:
  // "a.md" agreed as "v1", then changed here ("mine") and there ("theirs")
  // and synced once: the copy of "theirs" lies beside it.
  fs::path make_conflict() {
    write_file(project() / "a.md", "v1");
    EXPECT_TRUE(sync().errors.empty());
    write_file(project() / "a.md", "mine");
    portal_put("a.md", "theirs");
    const CrewSyncSummary done = sync();
    EXPECT_EQ(done.conflicts, 1u);
    const fs::path copy = conflict_copy_path(project(), "a.md", blake3_hex("theirs"));
    EXPECT_EQ(read_bytes(copy), "theirs");
    return copy;
  }

  std::size_t portal_paths_with(const std::string& part) {
    return portal_->crew([&](FakeCrew& c) {
      std::size_t n = 0;
      for (const auto& [rel, file] : c.projects[kCloudId].files)
        n += rel.find(part) != std::string::npos ? 1 : 0;
      return n;
    });
  }
};

TEST_F(SyncConflicts, MergedFileUploadsOnceTheCopyIsDeleted) {
  const fs::path copy = make_conflict();
  // While the copy is there: held, nothing of the file goes up or comes
  // down, the copy is neither uploaded nor written again.
  write_file(copy, "theirs, with the user's notes");
  write_file(project() / "a.md", "mine, half merged");
  const std::size_t puts = count_requests("PUT", "/crew-put/");
  for (int run = 0; run < 2; ++run) {
    const CrewSyncSummary held = sync();
    EXPECT_TRUE(held.errors.empty());
    EXPECT_EQ(held.conflicts, 1u);
    EXPECT_EQ(held.uploaded + held.downloaded, 0u);
  }
  EXPECT_EQ(read_bytes(copy), "theirs, with the user's notes");
  EXPECT_EQ(portal_bytes("a.md"), "theirs");
  EXPECT_EQ(portal_paths_with(".conflict-"), 0u);
  EXPECT_EQ(count_requests("PUT", "/crew-put/"), puts);

  write_file(project() / "a.md", "mine and theirs");
  fs::remove(copy);
  const CrewSyncSummary merged = sync();
  EXPECT_TRUE(merged.errors.empty());
  EXPECT_EQ(merged.uploaded, 1u);
  EXPECT_EQ(merged.conflicts, 0u);
  EXPECT_EQ(portal_bytes("a.md"), "mine and theirs");
  EXPECT_FALSE(fs::exists(copy));
  const CrewSyncSummary after = sync();
  EXPECT_EQ(after.uploaded + after.downloaded + after.conflicts, 0u);
}

TEST_F(SyncConflicts, APortalChangeAfterTheCopyIsANewConflict) {
  const fs::path copy = make_conflict();
  portal_put("a.md", "theirs again");
  write_file(project() / "a.md", "mine and theirs");
  fs::remove(copy);
  const CrewSyncSummary done = sync();
  EXPECT_EQ(done.uploaded, 0u);
  EXPECT_EQ(done.conflicts, 1u);
  EXPECT_EQ(portal_bytes("a.md"), "theirs again");
  EXPECT_EQ(read_bytes(project() / "a.md"), "mine and theirs");
  EXPECT_EQ(read_bytes(conflict_copy_path(project(), "a.md", blake3_hex("theirs again"))),
            "theirs again");
  EXPECT_FALSE(fs::exists(copy));
}

// The conflict copy is the portal's version only when its bytes hash to
// what the portal listed: bytes that do not are never placed, beside the
// file or over it, and the next run with the right bytes saves the copy.
TEST_F(SyncConflicts, ACopyWhoseBytesDoNotMatchThePortalsHashIsNotPlaced) {
  write_file(project() / "a.md", "v1");
  ASSERT_TRUE(sync().errors.empty());
  write_file(project() / "a.md", "mine");
  portal_put("a.md", "theirs");
  portal_->crew([](FakeCrew& c) {
    c.blobs[blake3_hex("theirs")] = "tampered";
    return 0;
  });
  const CrewSyncSummary done = sync();
  EXPECT_EQ(done.errors,
            (std::vector<std::string>{"a.md: downloaded bytes do not match the portal's hash"}));
  EXPECT_EQ(done.downloaded, 0u);
  for (const auto& e : fs::directory_iterator(project())) {
    EXPECT_EQ(e.path().filename().string().find(".conflict-"), std::string::npos) << e.path();
  }
  EXPECT_EQ(read_bytes(project() / "a.md"), "mine");
  EXPECT_EQ(bases(project()).at("a.md"), blake3_hex("v1"));

  portal_->crew([](FakeCrew& c) {
    c.blobs[blake3_hex("theirs")] = "theirs";
    return 0;
  });
  EXPECT_EQ(sync().conflicts, 1u);
  EXPECT_EQ(read_bytes(conflict_copy_path(project(), "a.md", blake3_hex("theirs"))), "theirs");
  EXPECT_EQ(read_bytes(project() / "a.md"), "mine");
}

// A file edited while its portal version downloads: a copy is made only
// when the file now differs from what was downloaded; one that another
// writer already brought to the portal's bytes is an agreement.
TEST_F(SyncConflicts, AFileThatReachedThePortalsBytesMeanwhileIsNoConflict) {
  write_file(project() / "a.md", "v1");
  ASSERT_TRUE(sync().errors.empty());
  portal_put("a.md", "v2");
  portal_->on_request([&](const LoggedRequest& r) {
    if (r.path.rfind("/crew-blob/", 0) == 0) write_file(project() / "a.md", "v2");
  });
  const CrewSyncSummary done = sync();
  portal_->on_request(nullptr);
  EXPECT_TRUE(done.errors.empty());
  EXPECT_EQ(done.conflicts, 0u);
  EXPECT_FALSE(fs::exists(conflict_copy_path(project(), "a.md", blake3_hex("v2"))));
  EXPECT_EQ(read_bytes(project() / "a.md"), "v2");
  EXPECT_EQ(bases(project()).at("a.md"), blake3_hex("v2"));
  const CrewSyncSummary after = sync();
  EXPECT_EQ(after.uploaded + after.downloaded + after.conflicts, 0u);
}

// A copy from before the store kept conflicts, or the portal still listing
// copies that older runs uploaded: the copy here is taken as it is, the
// portal's copies are never fetched.
TEST_F(SyncConflicts, CopiesAlreadyThereAreTakenAsTheyAre) {
  write_file(project() / "a.md", "v1");
  sync();
  write_file(project() / "a.md", "mine");
  portal_put("a.md", "theirs");
  const fs::path copy = conflict_copy_path(project(), "a.md", blake3_hex("theirs"));
  write_file(copy, "theirs, kept by an older run");
  portal_put("old.conflict-0123abcd.md", "stale");
  EXPECT_EQ(sync().conflicts, 1u);
  EXPECT_EQ(read_bytes(copy), "theirs, kept by an older run");
  EXPECT_FALSE(fs::exists(project() / "old.conflict-0123abcd.md"));
  fs::remove(copy);
  EXPECT_EQ(sync().uploaded, 1u);
  EXPECT_EQ(portal_bytes("a.md"), "mine");
}

}  // namespace
}  // namespace mvl::test
