/*
 * Changes project and file front matter through the commands and compares the resulting text, so
 * that edits touch only the intended lines. Project commands set status, sharing and curation in
 * `_project.md`, and sharing also draws on the configured team or the cached identity. File status
 * changes are recorded in the workspace's activity log together with what is needed to undo them.
 * Refused calls are checked for their exact error, and in places for leaving the file or log as it
 * was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/activity.h"
#include "portal/identity.h"
#include "support/app_fixture.h"
#include "workspace/config.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::path_args;
using test::read_file;
using test::write_file;

class FrontMatterCommandsTest : public test::WorkspaceShellTest {
 protected:
  // The key is a parameter because the commands name their value differently, `status` or `value`.
  // Building the object through the JSON library escapes the path correctly.
  std::string args(const fs::path& path, std::string_view key, std::string_view value) {
    json::Value v = json::Value::object();
    v["path"] = path.string();
    v[std::string(key)] = value;
    return json::dump_compact(v);
  }
};

TEST_F(FrontMatterCommandsTest, ProjectStatusAndSharing) {
  const fs::path p = test::make_project(workspace(), "Alpha");
  // The path may be the `_project.md` file itself; the later calls pass the project folder.
  EXPECT_TRUE(call("set_project_status", args(p / "_project.md", "status", "on-hold")).ok);
  EXPECT_EQ(read_file(p / "_project.md"), "---\ntitle: Alpha\nstatus: on-hold\n---\n");
  struct Case {
    const char* cmd;
    fs::path path;
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"set_project_status", p, "status", "onhold", "invalid project status"},
      {"set_project_status", dir(), "status", "done", "outside_workspace"},
      {"set_project_status", workspace() / "Missing", "status", "done",
       "No such file or directory (os error 2)"},
      {"set_project_sharing", p, "value", "public", "invalid sharing value"},
      {"set_project_sharing", dir() / "x", "value", "team", "outside_workspace"},
  };
  // Answers are JSON, so the expected text is encoded too and the comparison includes the quotes.
  // The missing folder lies inside the workspace and therefore gets as far as the system's own
  // error.
  for (const Case& c : cases) {
    const auto answer = call(c.cmd, args(c.path, c.key, c.value));
    EXPECT_FALSE(answer.ok) << c.cmd << " " << c.value;
    EXPECT_EQ(answer.json, json::dump_compact(c.error)) << c.cmd << " " << c.value;
  }
  // The workspace root itself is a project folder for the status.
  write_file(workspace() / "_project.md", "---\ntitle: Root\n---\n");
  EXPECT_TRUE(call("set_project_status", args(workspace(), "status", "done")).ok);

  // No selected team: only `sharing` is written.
  EXPECT_TRUE(call("set_project_sharing", args(p, "value", "team")).ok);
  EXPECT_EQ(read_file(p / "_project.md"),
            "---\ntitle: Alpha\nstatus: on-hold\nsharing: team\n---\n");
  // From here a team is selected, so sharing with the team writes its id as well. Going back to
  // private changes only `sharing` and leaves `team_id: 77` in place.
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.selected_team_id = 77;
                return true;
              }).ok());
  EXPECT_TRUE(call("set_project_sharing", args(p, "value", "team")).ok);
  EXPECT_NE(read_file(p / "_project.md").find("team_id: 77\n"), std::string::npos);
  EXPECT_TRUE(call("set_project_sharing", args(p, "value", "private")).ok);
  EXPECT_NE(read_file(p / "_project.md").find("sharing: private\nteam_id: 77\n"),
            std::string::npos);
}

TEST_F(FrontMatterCommandsTest, SharingWithTheTeamAdoptsTheCachedIdentitysTeam) {
  const fs::path p = workspace() / "Beta";
  write_file(p / "_project.md", "---\ntitle: Beta\n---\n");
  // No team is selected in the config, so the id can only come from this saved identity.
  Identity identity;
  identity.team_id = 42;
  ASSERT_TRUE(save_identity(identity).ok());
  EXPECT_TRUE(call("set_project_sharing", args(p, "value", "team")).ok);
  EXPECT_EQ(read_file(p / "_project.md"), "---\ntitle: Beta\nsharing: team\nteam_id: 42\n---\n");
  // The adopted team is stored in the config too, not just in the project's file.
  EXPECT_EQ(load_config().selected_team_id, std::optional<std::int64_t>(42));
}

TEST_F(FrontMatterCommandsTest, CurationIsRefusedOnTheRootAndEmitsFilesChanged) {
  write_file(workspace() / "_project.md", "---\ntitle: Root\n---\n");
  // Unlike the status command, curation does not accept the workspace root, and the file there
  // stays unchanged.
  const auto refused = call("set_project_curation",
                            R"({"project":")" + workspace().string() + R"(","enabled":true})");
  EXPECT_EQ(refused.json, "\"outside_workspace\"");
  EXPECT_EQ(read_file(workspace() / "_project.md"), "---\ntitle: Root\n---\n");

  const fs::path p = test::make_project(workspace(), "Alpha");
  const std::string on = R"({"project":")" + p.string() + R"(","enabled":true})";
  EXPECT_TRUE(call("set_project_curation", on).ok);
  EXPECT_EQ(read_file(p / "_project.md"), "---\ntitle: Alpha\nstatus: active\ncuration: on\n---\n");
  // Exactly one event so far, so the refused call sent none.
  EXPECT_EQ(events_.count("files-changed"), 1u);
  EXPECT_TRUE(
      call("set_project_curation", R"({"project":")" + p.string() + R"(","enabled":false})").ok);
  // Switching off removes the `curation` line instead of writing another value, which restores the
  // earlier text.
  EXPECT_EQ(read_file(p / "_project.md"), "---\ntitle: Alpha\nstatus: active\n---\n");
}

TEST_F(FrontMatterCommandsTest, FileStatusRecordsOneEntryAndItsUndoClosesIt) {
  const fs::path f = workspace() / "Alpha/notes/r.md";
  const std::string crlf = "---\r\ntitle: R\r\nstatus: draft\r\n---\r\nBody\r\n";
  write_file(f, crlf);
  ASSERT_TRUE(call("set_file_status", args(f, "status", "review")).ok);
  // The cuts below count bytes with CR LF as two: 5 + 10 + 14 = 29 up to `status: review`, and 2 +
  // 5 + 6 = 13 for the end.
  const std::string edited = read_file(f);
  // Only the status line changed and one CR LF line was added.
  EXPECT_EQ(edited.substr(0, 29), "---\r\ntitle: R\r\nstatus: review");
  EXPECT_EQ(edited.substr(edited.size() - 13), "\r\n---\r\nBody\r\n");

  std::vector<Activity> log = read_activity(workspace());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "file_status");
  EXPECT_EQ(log[0].title, "r.md");
  EXPECT_EQ(log[0].project, std::optional<std::string>("Alpha"));
  EXPECT_EQ(log[0].detail, std::optional<std::string>("review"));
  ASSERT_TRUE(log[0].undo.has_value());
  // The undo holds the previous status as a command argument, so undoing means sending the same
  // command with it.
  EXPECT_EQ(log[0].undo->args["status"], "draft");

  // The undo closes the first entry and writes no second one.
  ASSERT_TRUE(call("set_file_status", args(f, "status", "draft")).ok);
  log = read_activity(workspace());
  ASSERT_EQ(log.size(), 1u);
  // The entry is kept and marked with a time, not deleted.
  EXPECT_TRUE(log[0].undone_at.has_value());
  // The same status again records nothing.
  ASSERT_TRUE(call("set_file_status", args(f, "status", "draft")).ok);
  EXPECT_EQ(read_activity(workspace()).size(), 1u);
}

TEST_F(FrontMatterCommandsTest, FileStatusUndoOnlyForAKnownPreviousStatus) {
  const fs::path none = workspace() / "a.md";
  const fs::path odd = workspace() / "b.md";
  write_file(none, "Body\n");
  write_file(odd, "---\nstatus: wip\n---\n");
  ASSERT_TRUE(call("set_file_status", args(none, "status", "new")).ok);
  ASSERT_TRUE(call("set_file_status", args(odd, "status", "done")).ok);
  // One file had no status and the other had `wip`, which is not a known one. Both changes are
  // logged, but without an undo.
  const auto log = read_activity(workspace());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].undo.has_value());
  EXPECT_FALSE(log[1].undo.has_value());

  write_file(workspace() / "c.txt", "x");
  EXPECT_EQ(call("set_file_status", args(workspace() / "c.txt", "status", "done")).json,
            "\"status_md_only\"");
  EXPECT_EQ(call("set_file_status", args(dir() / "x.md", "status", "done")).json,
            "\"outside_workspace\"");
  // Status names are case-sensitive, so `Done` is refused where `done` was accepted.
  EXPECT_EQ(call("set_file_status", args(none, "status", "Done")).json, "\"invalid file status\"");
  // None of the three refused calls added an entry.
  EXPECT_EQ(read_activity(workspace()).size(), 2u);
}

}  // namespace
}  // namespace mvl
