// The file history commands: recording, listing, reading and restoring versions.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/history.h"
#include "documents/history_lock.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using HistoryCommandsTest = test::WorkspaceShellTest;

// Records 31 changed versions under one time value, so snapshot names cannot differ by time alone
// and the cap of 30 has to drop one.
TEST_F(HistoryCommandsTest, KeepsThirtyVersionsWithoutSharingSnapshots) {
  const fs::path file = workspace() / "notes/plan.md";
  HistoryLock& lock = *app().context().states.find<HistoryLock>();
  std::lock_guard guard(lock.mutex);
  for (int i = 0; i < 31; ++i) {
    write_file(file, "---\nauthor: Ola\n---\nversion " + std::to_string(i % 2 == 0 ? i : 0) + "\n");
    // On odd turns this replaces the text written just above, so the recorded contents run
    // "version 0", "v1", "version 2", "v3" and so on. Each differs from the one before, which is
    // why every call in the loop answers true.
    if (i % 2 == 1) write_file(file, "v" + std::to_string(i));
    ASSERT_TRUE(record_file_version(workspace(), file, 7).value()) << i;  // all in one second
  }
  // The file still holds what turn 30 recorded, so this call answers false and adds no entry.
  EXPECT_FALSE(record_file_version(workspace(), file, 7).value());
  const fs::path dir = history_dir(workspace(), "notes/plan.md");
  HistoryManifest m = load_history_manifest(dir, "notes/plan.md");
  ASSERT_EQ(m.entries.size(), 30u);
  EXPECT_EQ(m.entries.back().source, "edited");
  std::size_t files = 0;
  // Adds 1 for each name other than the manifest, so the sum is the number of snapshot files.
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename() != "entries.json";
  EXPECT_EQ(files, 30u);  // the oldest snapshot is gone, every entry has its own
  for (const HistoryEntry& e : m.entries) EXPECT_TRUE(fs::exists(dir / e.id)) << e.id;
}

TEST_F(HistoryCommandsTest, RestoreAndReadVersion) {
  const fs::path file = workspace() / "a/doc.md";
  HistoryLock& lock = *app().context().states.find<HistoryLock>();
  write_file(file, "one");
  ASSERT_TRUE(record_file_version(workspace(), file, 100).value());
  write_file(file, "two");
  ASSERT_TRUE(record_file_version(workspace(), file, 101).value());

  json::Value list = value_of(call("file_history", json::dump_compact({{"path", file.string()}})));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["source"], "edited");
  EXPECT_TRUE(list[0]["author"].is_null());
  // The list runs newest first, so index 1 is the version recorded at 100, before "two" was
  // written.
  const std::string older = list[1]["id"];
  EXPECT_EQ(
      value_of(call("read_version", json::dump_compact({{"path", file.string()}, {"id", older}}))),
      "one");

  // Ids that climb out of the folder, name the manifest, are empty or match no recorded version
  // all get the same message.
  for (const char* id : {"../x", "entries.json", "", "a/b", "x..y", "100-00000000.md"}) {
    Answer a = call("read_version", json::dump_compact({{"path", file.string()}, {"id", id}}));
    EXPECT_FALSE(a.ok) << id;
    EXPECT_NE(a.json.find("Invalid version id"), std::string::npos) << id;
  }
  EXPECT_FALSE(call("file_history", json::dump_compact({{"path", "/etc/passwd"}})).ok);

  ASSERT_TRUE(
      call("restore_version", json::dump_compact({{"path", file.string()}, {"id", older}})).ok);
  EXPECT_EQ(read_file(file), "one");
  EXPECT_FALSE(fs::exists(file.parent_path() / ".doc.md.tmp"));
  std::lock_guard guard(lock.mutex);
  std::vector<HistoryEntry> after = list_history(workspace(), file);
  // Restoring records a version as well, so two entries become three and the restored one comes
  // first.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].source, "restored");
  std::vector<json::Value> restored = events_.payloads("file-restored");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["path"], file.string());
  // A file under .mervoline gives a successful result that holds false: no version is recorded,
  // and it is not an error.
  EXPECT_FALSE(
      record_file_version(workspace(), workspace() / ".mervoline/activity.jsonl", 1).value());
}

}  // namespace
}  // namespace mvl
