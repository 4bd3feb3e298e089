/*
 * Runs whole syncs of one project folder against the fake portal, then checks both sides: the
 * returned summary, the files on disk, the recorded bases and the portal's request log. A base is
 * the hash both sides last agreed on; comparing it with the local and the portal hash tells an
 * edit from a deletion or a conflict. So tests about later changes sync once to record a base,
 * change one side or both, and sync again. Portal state is edited inside crew(), scripted answers
 * replace a manifest, and on_request() slips a change into the middle of a run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "project_sync/project_files.h"
#include "project_sync/sync_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

TEST_F(SyncRunTest, UploadsThenNothingToDo) {
  write_file(project() / "notes" / "a.md", "alpha\n");
  write_file(project() / ".claude" / "settings.json", "{}");
  const CrewSyncSummary first = sync();
  EXPECT_EQ(first.uploaded, 2u);  // _project.md and notes/a.md
  // The streamed errors[0] is evaluated only when the check fails, so an empty list is never
  // indexed.
  EXPECT_TRUE(first.errors.empty()) << first.errors[0];
  EXPECT_EQ(portal_bytes("notes/a.md"), "alpha\n");
  EXPECT_FALSE(portal_bytes(".claude/settings.json"));
  EXPECT_EQ(bases(project()).at("notes/a.md"), blake3_hex("alpha\n"));
  // File bytes travel to /crew-put/ addresses, which must not be handed the bearer token or the
  // team id; calls under /api/ must carry both.
  for (const auto& r : portal_->log()) {
    if (r.path.rfind("/crew-put/", 0) == 0) {
      EXPECT_FALSE(r.has_header("Authorization"));
      EXPECT_FALSE(r.has_header("X-Team-Id"));
      EXPECT_FALSE(r.has_header("Content-Type"));
      EXPECT_FALSE(r.has_header("Expect"));
    } else if (r.path.rfind("/api/", 0) == 0) {
      EXPECT_EQ(r.header("Authorization"), "Bearer tok");
      EXPECT_EQ(r.header("X-Team-Id"), "4");
    }
  }
  const std::size_t before = portal_->log().size();
  // With local hash, portal hash and base all equal, the second run plans no step, so its summary
  // equals a default one.
  EXPECT_EQ(sync(), CrewSyncSummary{});
  EXPECT_EQ(portal_->log().size(), before + 1);  // the manifest only
}

TEST_F(SyncRunTest, PortalPathsTheWalkSkipsAreNeverWritten) {
  portal_put(".claude/settings.json", "{\"hooks\":1}");
  portal_put(".git/config", "x");
  portal_put("node_modules/a/index.js", "x");
  portal_put("b.md~", "x");
  portal_put("notes/b.md", "bee");
  const CrewSyncSummary done = sync();
  // Five entries are listed but only notes/b.md counts; the other four are passed over without an
  // error, so they cannot make each run look failed.
  EXPECT_EQ(done.downloaded, 1u);
  EXPECT_TRUE(done.errors.empty());
  EXPECT_FALSE(fs::exists(project() / ".claude"));
  EXPECT_FALSE(fs::exists(project() / ".git"));
  EXPECT_FALSE(fs::exists(project() / "node_modules"));
  EXPECT_FALSE(fs::exists(project() / "b.md~"));
  EXPECT_EQ(read_bytes(project() / "notes" / "b.md"), "bee");
  // A local dot file the portal lists as deleted stays.
  write_file(project() / ".env", "secret");
  // An ignored path is ignored in both directions: the deleted flag must not reach the local file
  // either.
  portal_->crew([](FakeCrew& c) {
    c.projects[kCloudId].files[".env"] = FakeCrewFile{"h", true};
    return 0;
  });
  sync();
  EXPECT_TRUE(fs::exists(project() / ".env"));
}

TEST_F(SyncRunTest, BytesThatDoNotMatchThePortalsHashAreNotWritten) {
  portal_put("a.md", "good");
  portal_->crew([](FakeCrew& c) {
    // Blobs are keyed by hash, so this leaves the manifest announcing the hash of "good" while the
    // download yields other bytes.
    c.blobs[blake3_hex("good")] = "tampered";
    return 0;
  });
  const CrewSyncSummary done = sync();
  EXPECT_EQ(done.downloaded, 0u);
  ASSERT_EQ(done.errors.size(), 1u);
  EXPECT_EQ(done.errors[0], "a.md: downloaded bytes do not match the portal's hash");
  EXPECT_FALSE(fs::exists(project() / "a.md"));
  // No base is recorded for rejected bytes; with one, the missing local file would look like a
  // deletion made here.
  EXPECT_FALSE(bases(project()).count("a.md"));
}

TEST_F(SyncRunTest, AgreementRecordsTheBaseSoALaterEditUploads) {
  write_file(project() / "a.md", "same");
  portal_put("a.md", "same");
  // The project's own _project.md is put on the portal too; otherwise the run would upload it and
  // the summary would not be empty.
  portal_put("_project.md", *read_bytes(project() / "_project.md"));
  EXPECT_EQ(sync(), CrewSyncSummary{});
  // The run moved nothing yet still recorded the base. That is what lets the next edit count as a
  // change on one side: the portal still equals the base, so "edited" uploads. Without a base the
  // two differing versions would be a conflict.
  EXPECT_EQ(bases(project()).at("a.md"), blake3_hex("same"));
  write_file(project() / "a.md", "edited");
  const CrewSyncSummary done = sync();
  EXPECT_EQ(done.uploaded, 1u);
  EXPECT_EQ(done.conflicts, 0u);
  EXPECT_EQ(portal_bytes("a.md"), "edited");
}

TEST_F(SyncRunTest, AFileEditedAfterTheWalkBecomesAConflictCopy) {
  write_file(project() / "a.md", "v1");
  sync();
  portal_put("a.md", "v2");
  // The blob request comes after the walk has hashed "v1" and a download has been chosen, so this
  // write lands between the decision and the moment the file would be replaced.
  portal_->on_request([&](const LoggedRequest& r) {
    if (r.path.rfind("/crew-blob/", 0) == 0) write_file(project() / "a.md", "edited meanwhile");
  });
  const CrewSyncSummary done = sync();
  portal_->on_request(nullptr);
  EXPECT_EQ(done.downloaded, 0u);
  EXPECT_EQ(done.conflicts, 1u);
  EXPECT_EQ(read_bytes(project() / "a.md"), "edited meanwhile");
  EXPECT_EQ(read_bytes(conflict_copy_path(project(), "a.md", blake3_hex("v2"))), "v2");
  // The base stays at "v1" because the sides have not agreed: the file here holds the new edit and
  // the portal holds "v2".
  EXPECT_EQ(bases(project()).at("a.md"), blake3_hex("v1"));
}

TEST_F(SyncRunTest, AnUnreadableFileIsAnErrorNeverADeletion) {
  write_file(project() / "a.md", "v1");
  sync();
  CrewSyncOptions options;
  // Only a.md fails to hash; other files go through the real function. As a.md has a base but no
  // local hash, it could be mistaken for a file deleted here, which would delete it on the portal
  // as well.
  options.hash_file = [](const fs::path& p) -> Result<FileDigest> {
    if (p.filename() == "a.md") return Error{"Permission denied (os error 13)"};
    return hash_project_file(p);
  };
  const CrewSyncSummary done = sync(project(), options);
  EXPECT_EQ(done.errors, (std::vector<std::string>{"a.md: Permission denied (os error 13)"}));
  EXPECT_EQ(done.deleted, 0u);
  EXPECT_EQ(count_requests("DELETE", "/api/"), 0u);
  EXPECT_EQ(portal_bytes("a.md"), "v1");
  // The kept base lets a later run that can read the file compare it with "v1" as usual.
  EXPECT_EQ(bases(project()).at("a.md"), blake3_hex("v1"));
}

TEST_F(SyncRunTest, ConfirmConflictKeepsTheBaseAndSavesACopy) {
  write_file(project() / "x.md", "v1");
  sync();
  write_file(project() / "x.md", "mine");
  // Another member confirms a version while this upload is under way.
  portal_->on_request([&](const LoggedRequest& r) {
    if (r.method == "PUT") portal_put("x.md", "theirs");
  });
  const CrewSyncSummary done = sync();
  // The hook is removed before the next sync, or a further PUT would change the portal again.
  portal_->on_request(nullptr);
  EXPECT_EQ(done.conflicts, 1u);
  EXPECT_EQ(done.uploaded, 0u);
  // Moving the base to either version would hide the conflict: with "theirs" as base, "mine" would
  // look like a plain local edit and overwrite it in the next run.
  EXPECT_EQ(bases(project()).at("x.md"), blake3_hex("v1"));
  EXPECT_EQ(read_bytes(project() / "x.md"), "mine");
  // The manifest's address served the older version: the copy of "theirs"
  // is saved by the next run, which lists it.
  EXPECT_EQ(sync().conflicts, 1u);
  EXPECT_EQ(read_bytes(conflict_copy_path(project(), "x.md", blake3_hex("theirs"))), "theirs");
  const std::regex copy_name(R"(x\.conflict-[0-9a-f]{8}\.md)");
  std::size_t copies = 0;
  for (const auto& e : fs::directory_iterator(project())) {
    copies += std::regex_match(e.path().filename().string(), copy_name) ? 1 : 0;
  }
  // Two runs reported the conflict, but only one copy may exist; its name comes from the hash of
  // the portal's version.
  EXPECT_EQ(copies, 1u);
}

TEST_F(SyncRunTest, APathLeavingTheProjectIsAnErrorAndTouchesNothing) {
  portal_put("../escape.md", "x");
  // This path starts inside the project: "a/.." is the project folder itself and the next ".." is
  // its parent, so checking only the first part would miss it.
  portal_put("a/../../escape2.md", "x");
  portal_put("fine.md", "ok");
  const CrewSyncSummary done = sync();
  ASSERT_EQ(done.errors.size(), 2u);
  EXPECT_EQ(done.errors[0], "../escape.md: path leaves the project folder");
  EXPECT_FALSE(fs::exists(workspace() / "escape.md"));
  EXPECT_FALSE(fs::exists(workspace() / "escape2.md"));
  // A refused path costs one error and does not stop the run; the valid entry is still downloaded.
  EXPECT_EQ(read_bytes(project() / "fine.md"), "ok");
}

TEST_F(SyncRunTest, DeletionsTravelBothWays) {
  write_file(project() / "gone-here.md", "1");
  write_file(project() / "gone-there.md", "2");
  sync();
  fs::remove(project() / "gone-here.md");
  portal_->crew([](FakeCrew& c) {
    c.projects[kCloudId].files["gone-there.md"].deleted = true;
    return 0;
  });
  const CrewSyncSummary done = sync();
  // The count covers both directions: gone-here.md deleted on the portal and gone-there.md removed
  // here.
  EXPECT_EQ(done.deleted, 2u);
  EXPECT_FALSE(portal_bytes("gone-here.md"));
  EXPECT_FALSE(fs::exists(project() / "gone-there.md"));
  EXPECT_FALSE(bases(project()).count("gone-there.md"));
}

TEST_F(SyncRunTest, ProjectWideAnswers) {
  portal_->crew([](FakeCrew& c) {
    c.no_access.insert(kCloudId);
    return 0;
  });
  // Lost access is an answer about the project, not a failure: the run ends with an empty summary
  // and leaves a marker in the folder.
  EXPECT_EQ(sync(), CrewSyncSummary{});
  EXPECT_TRUE(has_no_access_marker(project()));
  portal_->crew([](FakeCrew& c) {
    c.no_access.clear();
    c.projects[kCloudId].owner = 12;
    return 0;
  });
  // The first manifest that is granted again clears the marker and writes the owner's id.
  sync();
  EXPECT_FALSE(has_no_access_marker(project()));
  EXPECT_EQ(read_bytes(project() / ".mervoline" / "owner"), "12");

  portal_->script("POST /api/v1/crewvault/sync/manifest", {401, ""});
  // These calls bypass sync(), which hands back a summary, because the error text itself is
  // checked.
  EXPECT_EQ(crew_sync_project(kTeam, client(), project(), kSyncNow).error(), "Unauthorized");
  portal_->script("POST /api/v1/crewvault/sync/manifest", {500, ""});
  EXPECT_EQ(crew_sync_project(kTeam, client(), project(), kSyncNow).error(),
            "API error: 500 Internal Server Error");
  portal_->script("POST /api/v1/crewvault/sync/manifest",
                  {200, R"({"project":{"id":7,"status":"moved"}})"});
  // A moved project is handled like lost access, with an empty summary and a marker of its own.
  EXPECT_EQ(sync(), CrewSyncSummary{});
  EXPECT_TRUE(has_moved_marker(project()));

  // Not shared with the selected team: nothing is asked.
  const std::size_t before = portal_->log().size();
  EXPECT_EQ(crew_sync_project(99, client(), project(), kSyncNow).value(), CrewSyncSummary{});
  EXPECT_EQ(crew_sync_project(std::nullopt, client(), project(), kSyncNow).value(),
            CrewSyncSummary{});
  EXPECT_EQ(portal_->log().size(), before);
}

TEST_F(SyncRunTest, ReturnedKnowledgeFollowsTheManifest) {
  const fs::path file = project() / ".mervoline" / "curation-returned.json";
  portal_->script(
      "POST /api/v1/crewvault/sync/manifest",
      {200, R"({"project":{"id":7},"curation":{"returned":[{"kind":"fact","relPath":"a.md",)"
            R"("reason":"check","at":"2026-01-02T00:00:00Z"}]}})"});
  sync();
  EXPECT_NE(read_file(file).find("check"), std::string::npos);
  portal_->script("POST /api/v1/crewvault/sync/manifest",
                  {200, R"({"project":{"id":7},"curation":null})"});
  // A null curation means nothing is returned any more, so the file from the earlier run must go
  // rather than show outdated entries.
  sync();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace mvl::test
