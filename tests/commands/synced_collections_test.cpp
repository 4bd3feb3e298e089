// The synced collection commands over a real knowledge folder and a real
// Obsidian configuration under the test's XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include "core/file_read.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;
using test::write_file;

class CollectionsTest : public test::WorkspaceShellTest {
 protected:
  fs::path knowledge() const { return workspace() / ".mervoline/knowledge"; }
  fs::path obsidian_json() const { return config_home() / "obsidian/obsidian.json"; }
  // The path goes in as a JSON value, so backslashes in a folder name are escaped properly.
  Answer open(const fs::path& p) {
    json::Value args = json::Value::object();
    args["collectionPath"] = p.string();
    return call("open_collection_in_obsidian", json::dump_compact(args));
  }
};

TEST_F(CollectionsTest, SyncedCollectionsAreThoseMarkedBySync) {
  EXPECT_EQ(value_of(call("list_synced_collections")), json::Value::array());
  // Only the state file marks a collection as synced. Half has a card but no such file, and
  // loose.md is not a folder, so neither is listed.
  write_file(knowledge() / "Team/Synced/.sync-state.json", "{}");
  // This folder is what makes the answer say that the collection has a vault.
  fs::create_directories(knowledge() / "Team/Synced/.obsidian");
  write_file(knowledge() / "Team/Half/card.md", "# c");
  write_file(knowledge() / "Team/loose.md", "x");
  const json::Value list = value_of(call("list_synced_collections"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0],
            json::parse(R"({"team":"Team","name":"Synced","path":")" +
                        (knowledge() / "Team/Synced").string() + R"(","hasObsidianVault":true})")
                .value());
}

TEST_F(CollectionsTest, OpeningMakesAVaultOnceRegistersItAndHandsOverTheLink) {
  // The name holds a space, one backslash and a colon, which must arrive in the link as %20, %5C
  // and %3A. The slashes between folders are encoded too, as %2F.
  const fs::path c = knowledge() / "Team/Q3 a\\b:c";
  fs::create_directories(c);
  // The vault and the key already here belong to the user's configuration and must survive the
  // registration.
  write_file(obsidian_json(), R"({"vaults":{"abc":{"path":"/elsewhere","ts":1}},"other":1})");

  ASSERT_EQ(open(c).json, "null");
  EXPECT_EQ(read_file_text(c / ".obsidian/app.json").value(), "{}");
  EXPECT_EQ(read_file_text(c / ".obsidian/appearance.json").value(), "{}");
  ASSERT_EQ(opener_.urls.size(), 1u);
  EXPECT_TRUE(opener_.urls[0].starts_with("obsidian://open?path=%2F"));
  EXPECT_TRUE(opener_.urls[0].ends_with("%2FTeam%2FQ3%20a%5Cb%3Ac")) << opener_.urls[0];

  const json::Value config = json::parse(read_file_text(obsidian_json()).value()).value();
  EXPECT_EQ(config["other"], 1);
  ASSERT_EQ(config["vaults"].size(), 2u);
  EXPECT_EQ(config["vaults"]["abc"]["path"], "/elsewhere");
  // The new entry's key is not known beforehand, so the loop skips the old one and checks the
  // other: 16 characters, the collection's path and an unsigned time.
  for (const auto& [key, vault] : config["vaults"].items()) {
    if (key == "abc") continue;
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(vault["path"], c.string());
    EXPECT_TRUE(vault["ts"].is_number_unsigned());
  }

  // Second time: the vault folder is not touched and the registration not doubled.
  fs::remove(c / ".obsidian/appearance.json");
  opener_.refuse = "no handler for obsidian";
  ASSERT_EQ(open(c).json, "null");  // an opener refusal is no error
  // The deleted file stays away because the vault folder already exists, so settings inside it are
  // not rewritten.
  EXPECT_FALSE(fs::exists(c / ".obsidian/appearance.json"));
  // Still two entries: the path was found among the registered vaults and not added again.
  EXPECT_EQ(json::parse(read_file_text(obsidian_json()).value()).value()["vaults"].size(), 2u);
}

TEST_F(CollectionsTest, ObsidianConfigurationIsCreatedWhenAbsentAndKeptWhenBroken) {
  const fs::path c = knowledge() / "Team/Notes";
  fs::create_directories(c);
  ASSERT_TRUE(open(c).ok);
  // With no configuration file at first, opening creates one that holds just this vault.
  const json::Value config = json::parse(read_file_text(obsidian_json()).value()).value();
  ASSERT_EQ(config["vaults"].size(), 1u);
  EXPECT_EQ(config["vaults"].begin()->at("path"), c.string());

  // A file that cannot be parsed is left exactly as it is, since rewriting it would lose the
  // user's vaults. Opening still succeeds, only without registering.
  write_file(obsidian_json(), "{broken");
  ASSERT_TRUE(open(c).ok);
  EXPECT_EQ(read_file_text(obsidian_json()).value(), "{broken");
}

TEST_F(CollectionsTest, OpeningRefusesPathsOutsideTheKnowledgeFolderOrMissing) {
  fs::create_directories(knowledge() / "Team");
  // The knowledge folder itself is not a collection, so it is refused like a path outside.
  EXPECT_EQ(open(knowledge()).error_text(), "Path outside knowledge directory");
  // This path begins with the knowledge folder but resolves to a sibling of it, so comparing the
  // raw text would let it through.
  EXPECT_EQ(open(knowledge() / "Team/../../x").error_text(), "Path outside knowledge directory");
  EXPECT_EQ(open(workspace() / "project").error_text(), "Path outside knowledge directory");
  // Inside the knowledge folder but absent, so the message differs and points to syncing.
  EXPECT_EQ(open(knowledge() / "Team/Gone").error_text(),
            "Collection folder not found — sync first");

  // A collection folder that is a link out of the knowledge folder gets no vault files.
  fs::create_directories(dir() / "outside");
  fs::create_directory_symlink(dir() / "outside", knowledge() / "Team/Link");
  // By its text the link lies inside and it exists, so the two earlier refusals do not apply. Its
  // target is outside, which must be noticed before vault files are written through it.
  EXPECT_EQ(open(knowledge() / "Team/Link").error_text(), "outside_workspace");
  EXPECT_FALSE(fs::exists(dir() / "outside/.obsidian"));
  // None of the refused paths may reach the opener.
  EXPECT_TRUE(opener_.urls.empty());
}

TEST_F(CollectionsTest, EnabledCollectionsReplaceTheListAndCompleteSetup) {
  ASSERT_TRUE(call("set_enabled_collections", R"({"ids":[7,3,7]})").ok);
  AppConfig config = load_config();
  // The list is stored as sent, with its order and the repeated 7.
  EXPECT_EQ(config.enabled_collection_ids, (std::vector<std::uint32_t>{7, 3, 7}));
  EXPECT_TRUE(config.setup_complete);
  // An empty list is a valid choice: it clears the collections and leaves setup complete.
  ASSERT_TRUE(call("set_enabled_collections", R"({"ids":[]})").ok);
  config = load_config();
  EXPECT_TRUE(config.enabled_collection_ids.empty());
  EXPECT_TRUE(config.setup_complete);
  // Ids are unsigned, so -1 makes the call fail instead of wrapping to a large number.
  EXPECT_FALSE(call("set_enabled_collections", R"({"ids":[-1]})").ok);
}

}  // namespace
}  // namespace mvl
