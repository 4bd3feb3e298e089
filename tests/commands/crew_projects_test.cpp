/*
 * Exercises the team project commands, from sharing and adopting to syncing, retiring and
 * deleting, against a fake portal run by the test. The fixture starts the portal, points the
 * settings at its address and team, and stores a token, so a test begins signed in. Tests then
 * shape the portal's state through crew(), or replace the answer to one request through script().
 * What counts is the error code or value returned, together with the folders and the cloud id left
 * on disk.
 */
#include <gtest/gtest.h>

#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "project_sync/sync_fixture.h"
#include "support/app_fixture.h"
#include "workspace/index_location.h"
#include "workspace/workspace_location.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class CrewCommandsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The portal comes first because its address goes into the settings below.
    portal_ = std::make_unique<FakePortal>();
    portal_->enable_crew();
    fs::create_directories(workspace());
    use_workspace(workspace());
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_->url();
                  c.selected_team_id = kTeam;
                  return true;
                }).ok());
    ASSERT_TRUE(write_token_file("tok").ok());
  }
  void TearDown() override {
    portal_.reset();
    ShellTest::TearDown();
  }
  // Errors arrive as a JSON string, so "name-taken" is returned without its quotes. An answer of
  // any other shape is returned as sent, which makes the failed comparison readable.
  std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    Result<json::Value> v = json::parse(answer.json);
    return v.ok() && v->is_string() ? v->get<std::string>() : answer.json;
  }
  std::string arg(const fs::path& p) { return json::Value{{"project", p.string()}}.dump(); }
  // Puts the project straight into the portal's state, as if a teammate had shared it. An id
  // already in use is replaced.
  void add_project(std::int64_t id, const std::string& name) {
    portal_->crew([&](FakeCrew& c) {
      c.projects[id] = FakeCrewProject{id, name, std::nullopt, std::nullopt, {}};
      return 0;
    });
  }
  std::unique_ptr<FakePortal> portal_;
};

TEST_F(CrewCommandsTest, ShareCreatesOnceAndRefusesTheRoot) {
  write_file(workspace() / "Alpha" / "_project.md",
             "---\ntitle: A\ncloud_id: 42\nsharing: private\n---\n");
  // The front matter has a cloud id already, so it is returned as it is and the empty log proves
  // that the portal was not asked.
  EXPECT_EQ(value_of(call("crew_share", arg(workspace() / "Alpha"))), 42);
  EXPECT_TRUE(portal_->log().empty());

  write_file(workspace() / "Beta" / "_project.md", "---\ntitle: B\n---\n");
  const json::Value id = value_of(call("crew_share", arg(workspace() / "Beta" / "_project.md")));
  EXPECT_EQ(read_project_cloud_id(workspace() / "Beta"), id.get<std::int64_t>());
  const std::string text = *read_bytes(workspace() / "Beta" / "_project.md");
  EXPECT_NE(text.find("sharing: team"), std::string::npos);
  EXPECT_NE(text.find("team_id: 4"), std::string::npos);

  write_file(workspace() / "Gamma" / "_project.md", "---\ntitle: G\n---\n");
  // The portal already has a project of this name, so a local folder that was never shared cannot
  // claim it.
  add_project(5, "Gamma");
  EXPECT_EQ(error_of(call("crew_share", arg(workspace() / "Gamma"))), "name-taken");
  EXPECT_EQ(error_of(call("crew_share", arg(workspace()))), "outside_workspace");
  // A missing folder inside the workspace and a path outside it are told apart.
  EXPECT_EQ(error_of(call("crew_share", arg(workspace() / "Nope"))), "project_folder_missing");
  EXPECT_EQ(error_of(call("crew_share", arg(dir() / "elsewhere"))), "outside_workspace");
}

// What went wrong is said: a name no folder can have, an answer larger
// than the client keeps.
TEST_F(CrewCommandsTest, OverlongNamesAndOversizedAnswersSayWhatHappened) {
  // File names are commonly limited to 255 bytes, so 256 is the first length that fails.
  for (const std::size_t length : {256u, 300u}) {
    const std::string name(length, 'n');
    add_project(11, name);
    EXPECT_EQ(error_of(call("crew_adopt", json::Value{{"cloudId", 11}, {"name", name}}.dump())),
              "name_too_long")
        << length;
    EXPECT_EQ(error_of(call("scaffold_project", json::Value{{"name", name}}.dump())),
              "name_too_long")
        << length;
    // Looks for a folder with the name cut to 255 characters: the command must refuse, not shorten
    // the name and go on.
    EXPECT_FALSE(fs::exists(workspace() / name.substr(0, 255)));
  }
  write_file(workspace() / "Delta" / "_project.md", "---\ntitle: D\n---\n");
  // 65 << 20 is 68157440 bytes, just over the 64 MiB limit of 67108864.
  portal_->script(
      "POST /api/v1/crewvault/projects",
      {200, "{\"project\":{\"id\":1,\"name\":\"" + std::string(65 << 20, 'x') + "\"}}"});
  const std::string shared = error_of(call("crew_share", arg(workspace() / "Delta")));
  EXPECT_NE(shared.find("answer is larger than 64 MiB"), std::string::npos)
      << shared.substr(0, 200);
}

TEST_F(CrewCommandsTest, AdoptCleansTheNameAndKeepsGoingPastOneFailure) {
  add_project(9, "Foo!");
  // One file of each kind: a plain one, one whose download will fail, one in a settings folder
  // that must not be taken over, and one marked as deleted.
  portal_->crew([](FakeCrew& c) {
    c.put(9, "a.md", "a");
    c.put(9, "b/c.md", "c");
    c.put(9, ".claude/settings.json", "{}");
    c.put(9, "old.md", "old");
    c.projects[9].files["old.md"].deleted = true;
    c.projects[9].owner = 3;
    return 0;
  });
  // A stale store of an earlier folder of that name is not taken over.
  write_file(crew_db_path(workspace() / "Foo"), "not a database");
  // Blobs are addressed by the hash of their content, so this refusal hits b/c.md and nothing
  // else.
  portal_->script("GET /crew-blob/" + blake3_hex("c"), {403, ""});
  const json::Value summary = value_of(call("crew_adopt", R"({"cloudId":9,"name":"Foo!"})"));
  // Only a.md arrives. The failed file is listed with its path and reason, while the skipped and
  // the deleted file count neither as downloads nor as errors.
  EXPECT_EQ(summary["downloaded"], 1);
  EXPECT_EQ(summary["errors"], json::Value::array({"b/c.md: API error: 403 Forbidden"}));
  EXPECT_EQ(read_bytes(workspace() / "Foo" / "a.md"), "a");
  EXPECT_FALSE(fs::exists(workspace() / "Foo" / ".claude"));
  EXPECT_FALSE(fs::exists(workspace() / "Foo" / "old.md"));
  EXPECT_EQ(read_bytes(workspace() / "Foo" / ".mervoline" / "owner"), "3");

  // "Foo!" was cleaned to "Foo" above, so that folder is now taken. "!!!" has nothing left after
  // cleaning and is refused as a name.
  EXPECT_EQ(error_of(call("crew_adopt", R"({"cloudId":9,"name":"Foo"})")), "folder_exists: Foo");
  EXPECT_EQ(error_of(call("crew_adopt", R"({"cloudId":9,"name":"!!!"})")), "bad_project_name");
  portal_->crew([](FakeCrew& c) {
    c.projects[9].status = "moved";
    return 0;
  });
  EXPECT_EQ(error_of(call("crew_adopt", R"({"cloudId":9,"name":"Bar"})")), "project_moved");
  // A project that has moved is refused before its folder is made, so nothing is left behind.
  EXPECT_FALSE(fs::exists(workspace() / "Bar"));
}

TEST_F(CrewCommandsTest, ListRetireAndDelete) {
  add_project(7, "p");
  const json::Value list = value_of(call("crew_list_remote"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 7);
  EXPECT_TRUE(list[0].contains("ownerUserId"));

  const fs::path p = workspace() / "p";
  make_shared_project(p);
  // The workspace root is refused even though deleteLocal is set; accepting it would remove all
  // projects at once.
  EXPECT_EQ(error_of(call("delete_project", json::Value{{"project", workspace().string()},
                                                        {"retire", false},
                                                        {"deleteLocal", true}}
                                                .dump())),
            "outside_workspace");
  EXPECT_TRUE(value_of(call("retire_project", arg(p))).is_null());
  // Retiring unlinks the folder from the team copy but does not delete it.
  EXPECT_EQ(read_project_cloud_id(p), std::nullopt);

  // Retired already on the portal: the 404 is checked against the list.
  make_shared_project(p);
  EXPECT_TRUE(value_of(call("retire_project", arg(p))).is_null());
  make_shared_project(p);
  // With the project gone from the portal's list there is nothing to confirm that it was retired.
  // The command then fails and keeps the cloud id, so the link is not lost on a guess.
  portal_->crew([](FakeCrew& c) {
    c.projects.erase(7);
    return 0;
  });
  EXPECT_EQ(error_of(call("retire_project", arg(p))), "team_copy_unconfirmed");
  EXPECT_EQ(read_project_cloud_id(p), 7);
  // A refusal by the portal is passed on as such and not treated like the 404 above.
  portal_->script("POST /api/v1/crewvault/projects/retire", {403, ""});
  EXPECT_EQ(error_of(call("retire_project", arg(p))), "Forbidden");

  // A copied folder: both refuse the retirement, a local delete still works.
  make_shared_project(workspace() / "copy");
  EXPECT_NE(
      error_of(call("retire_project", arg(p))).find("zdublowany (kopia folderu \u201Ecopy\")"),
      std::string::npos);
  EXPECT_NE(error_of(call("crew_sync", arg(p))).find("synchronizacja tego folderu wstrzymana"),
            std::string::npos);
  EXPECT_TRUE(
      value_of(call("delete_project", json::Value{{"project", (workspace() / "copy").string()},
                                                  {"retire", false},
                                                  {"deleteLocal", true}}
                                          .dump()))
          .is_null());
  EXPECT_FALSE(fs::exists(workspace() / "copy"));
}

// The three refusals have separate codes: a hidden folder, a folder that is not a project, and one
// that does not exist. None of them may announce changed files; only the real deletion does, once.
TEST_F(CrewCommandsTest, DeleteTellsOfChangedFilesOnlyWhenItChangedSomething) {
  fs::create_directories(workspace() / ".hidden");
  fs::create_directories(workspace() / "plain");
  make_project(workspace(), "gone");
  auto remove = [&](const fs::path& folder) {
    return call(
        "delete_project",
        json::Value{{"project", folder.string()}, {"retire", false}, {"deleteLocal", true}}.dump());
  };
  EXPECT_EQ(error_of(remove(workspace() / ".hidden")), "cannot_delete_folder");
  EXPECT_EQ(error_of(remove(workspace() / "plain")), "not_a_project");
  EXPECT_EQ(error_of(remove(workspace() / "missing")), "project_folder_missing");
  EXPECT_EQ(events_.count("files-changed"), 0u);
  EXPECT_TRUE(value_of(remove(workspace() / "gone")).is_null());
  EXPECT_EQ(events_.count("files-changed"), 1u);
}

TEST_F(CrewCommandsTest, SyncGuards) {
  const fs::path p = workspace() / "p";
  add_project(7, "p");
  make_shared_project(p);
  write_file(p / "a.md", "a");
  const json::Value summary = value_of(call("crew_sync", arg(p / "_project.md")));
  // The two uploads are a.md and _project.md itself. The path given was that of the project file,
  // which stands for its folder.
  EXPECT_EQ(summary, (json::Value{{"uploaded", 2},
                                  {"downloaded", 0},
                                  {"deleted", 0},
                                  {"conflicts", 0},
                                  {"errors", json::Value::array()}}));
  EXPECT_EQ(error_of(call("crew_sync", arg(workspace() / "missing"))), "project_folder_missing");
  // The path is resolved before it is judged, so starting with the workspace folder is not enough.
  EXPECT_EQ(error_of(call("crew_sync", arg(workspace() / ".." / "x"))), "outside_workspace");
  ASSERT_TRUE(delete_token_file().ok());
  // The path lies outside the workspace, yet the answer is about signing in: the token is checked
  // first.
  EXPECT_EQ(error_of(call("crew_sync", arg(dir() / "elsewhere"))), "not_signed_in");
}

}  // namespace
}  // namespace mvl::test
