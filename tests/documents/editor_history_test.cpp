// The editor page's history beside a file: writers in several processes,
// the recording rules, snapshot names drawn again, restores, and the layout
// of a collection folder.
#include "documents/editor_history.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "core/file_read.h"
#include "core/json.h"
#include "core/limits.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class EditorHistoryTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(workspace());
    auto opened = files::Root::open(workspace());
    ASSERT_TRUE(opened.ok()) << opened.error();
    root_ = std::move(opened).value();
  }
  EditorPaths paths_of(std::string_view rel) {
    auto paths = editor_paths(root_, rel);
    EXPECT_TRUE(paths.ok());
    return paths.ok() ? paths.value() : EditorPaths{};
  }
  std::string read(const fs::path& p) {
    auto text = read_file_text(p);
    return text.ok() ? text.value() : "<missing>";
  }
  files::Root root_;
};

// Each process records its own versions of one card at once; every version
// of both is listed and can be read back afterwards.
TEST_F(EditorHistoryTest, TwoProcessesRecordingOneHistoryKeepEveryEntry) {
  write_file(workspace() / "notes/card.md", "start");
  const EditorPaths paths = paths_of("notes/card.md");
  constexpr int kEach = 20;
  std::vector<pid_t> children;
  for (const char* writer : {"A", "B"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto root = files::Root::open(workspace());
      int failed = root.ok() ? 0 : 1;
      for (int i = 0; i < kEach && failed == 0; ++i) {
        const std::string text = std::string(writer) + std::to_string(i);
        auto done = record_editor_version(root.value(), paths,
                                          EditorRecord{text, "user.save", "Auto-save", writer,
                                                       static_cast<std::uint64_t>(20'000 * i)});
        if (!done.ok() || done->outcome != "added") failed = 1;
      }
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<EditorHistoryEntry> listed = load_editor_history(root_, paths);
  ASSERT_EQ(listed.size(), 2u * kEach);
  std::set<std::string> texts;
  for (const auto& entry : listed) {
    auto text = read_editor_version(root_, paths, entry.id);
    ASSERT_TRUE(text.ok()) << entry.id;
    EXPECT_EQ(text->substr(0, 1), entry.writer);
    texts.insert(*text);
  }
  EXPECT_EQ(texts.size(), 2u * kEach);
}

// The recording rules: an unchanged text adds nothing, the same writer's
// save less than 10 s after its entry's updates it, another writer's or a
// later one adds; beyond 50 the oldest go with their snapshots.
TEST_F(EditorHistoryTest, RecordsMergesAndPrunes) {
  const EditorPaths paths = paths_of("card.md");
  auto record = [&](const std::string& text, const std::string& writer, std::uint64_t now) {
    auto done = record_editor_version(root_, paths,
                                      EditorRecord{text, "user.save", "Auto-save", writer, now});
    EXPECT_TRUE(done.ok());
    return done.ok() ? done->outcome : done.error();
  };
  EXPECT_EQ(record("one", "A", 1'000), "added");
  EXPECT_EQ(record("one", "B", 2'000), "unchanged");
  EXPECT_EQ(record("two", "A", 5'000), "merged");
  EXPECT_EQ(record("three", "B", 6'000), "added");
  EXPECT_EQ(record("four", "B", 17'000), "added");
  // The window's edge, counted from the last save merged into the entry:
  // 9,999 ms later merges, exactly 10,000 ms later adds.
  EXPECT_EQ(record("five", "B", 26'999), "merged");
  EXPECT_EQ(record("six", "B", 36'999), "added");
  std::vector<EditorHistoryEntry> listed = load_editor_history(root_, paths);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(*read_editor_version(root_, paths, listed[1].id), "five");
  EXPECT_EQ(listed[1].timestamp, 26'999u);
  EXPECT_EQ(*read_editor_version(root_, paths, listed[3].id), "two");
  EXPECT_EQ(listed[3].timestamp, 5'000u);

  const std::string oldest = listed[3].id;
  for (int i = 0; i < 50; ++i) record("v" + std::to_string(i), "C", 100'000 + 20'000 * i);
  listed = load_editor_history(root_, paths);
  ASSERT_EQ(listed.size(), kEditorHistoryKept);
  EXPECT_EQ(*read_editor_version(root_, paths, listed.front().id), "v49");
  EXPECT_FALSE(fs::exists(workspace() / paths.history / oldest));
  EXPECT_EQ(read_editor_version(root_, paths, oldest).error(), kUnknownVersion);
}

// A drawn name that is listed or lies on disk unlisted (left by an older
// writer) is drawn again, so no snapshot is ever overwritten.
TEST_F(EditorHistoryTest, SnapshotNamesTakenOnDiskAreDrawnAgain) {
  const EditorPaths paths = paths_of("card.md");
  write_file(workspace() / paths.history / "0000.md", "an unlisted snapshot");
  // 0.0 draws "0000.md" (taken); 0.5 draws "iiii.md".
  int calls = 0;
  auto draw = [&calls] { return calls++ < 4 ? 0.0 : 0.5; };
  auto done =
      record_editor_version(root_, paths, EditorRecord{"new", "user.save", "", "A", 1}, draw);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->id, "iiii.md");
  EXPECT_EQ(read(workspace() / paths.history / "0000.md"), "an unlisted snapshot");
}

// A restore keeps the text it replaces, writes the version back and lists
// both; an id the history does not list is refused.
TEST_F(EditorHistoryTest, RestoreKeepsTheReplacedTextAndRefusesUnlistedIds) {
  write_file(workspace() / "card.md", "first");
  const EditorPaths paths = paths_of("card.md");
  auto first = record_editor_version(root_, paths, EditorRecord{"first", "user.save", "", "A", 1});
  ASSERT_TRUE(first.ok());
  write_file(workspace() / "card.md", "edited elsewhere");
  auto restored = restore_editor_version(
      root_, paths, EditorRestore{first->id, "Before restore", "Restored: first", "A", 60'000});
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read(workspace() / "card.md"), "first");
  const auto listed = load_editor_history(root_, paths);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].source, "user.revert");
  EXPECT_EQ(*read_editor_version(root_, paths, listed[1].id), "edited elsewhere");
  for (const char* id : {"../card.md", "entries.json", "zzzz.md"}) {
    EXPECT_EQ(restore_editor_version(root_, paths, EditorRestore{id, "", "", "A", 1}).error(),
              kUnknownVersion)
        << id;
  }
}

// The layout: `.config/` beside the file, `.mervoline/` where `.config` is a
// file (a collection), the name's djb2 over UTF-16 units, the chat by name.
TEST_F(EditorHistoryTest, HistoryAndChatLiveBesideTheFile) {
  fs::create_directories(workspace() / "P/.config");
  write_file(workspace() / "Team/C/.config", "{}");
  EXPECT_EQ(editor_djb2("onboarding.md"), "14f9bb87");
  EXPECT_EQ(editor_djb2("ząb😀.md"), "3585da82");
  const EditorPaths plain = paths_of("P/note.md");
  EXPECT_EQ(plain.history, "P/.config/history/" + editor_djb2("note.md"));
  EXPECT_EQ(plain.chat, "P/.config/chat/note.json");
  const EditorPaths collection = paths_of("Team/C/card.md");
  EXPECT_EQ(collection.history, "Team/C/.mervoline/history/" + editor_djb2("card.md"));
  ASSERT_TRUE(write_editor_chat(root_, collection, R"({"messages":[]})").ok());
  EXPECT_EQ(read(workspace() / "Team/C/.mervoline/chat/card.json"), R"({"messages":[]})");
  EXPECT_EQ(*read_editor_chat(root_, plain), "");
  // Entries that could lead out of the folder are never listed.
  const auto parsed = parse_editor_entries(
      R"({"resource":"x","entries":[{"id":"../../x.md","timestamp":1,"source":"user.save"},)"
      R"({"id":"ab12.md","timestamp":2,"source":"user.save"},{"id":".x.md","timestamp":3,"source":"s"}]})");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].id, "ab12.md");
}

// A recording killed half way leaves the temporary of its version, under a
// name no later write takes: the next recording removes it, and only it.
TEST_F(EditorHistoryTest, TheTemporariesOfKilledRecordingsGoWithTheNext) {
  write_file(workspace() / "notes/card.md", "start");
  const EditorPaths paths = paths_of("notes/card.md");
  ASSERT_TRUE(
      record_editor_version(root_, paths, EditorRecord{"one", "user.save", "", "w", 1}).ok());
  const fs::path history = workspace() / paths.history;
  const fs::path stale = history / ".zz99.md.tmp";
  const fs::path other = history / "notes.txt";
  write_file(stale, "half a version");
  write_file(other, "not ours");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(
      record_editor_version(root_, paths, EditorRecord{"two", "user.save", "", "w", 60'000}).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(load_editor_history(root_, paths).size(), 2u);
}

// Texts above the bound of a version or a chat are refused before the
// history folder is touched.
TEST_F(EditorHistoryTest, TextsAboveTheirBoundsAreRefusedBeforeAnyWrite) {
  write_file(workspace() / "notes/card.md", "start");
  const EditorPaths paths = paths_of("notes/card.md");
  const std::string huge(kMaxEditorVersionBytes + 1, 'x');
  const auto recorded =
      record_editor_version(root_, paths, EditorRecord{huge, "user.save", "", "w", 1});
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().rfind("text_too_large: ", 0), 0u) << recorded.error();
  const Status chat = write_editor_chat(root_, paths, std::string(kMaxEditorChatBytes + 1, 'c'));
  ASSERT_FALSE(chat.ok());
  EXPECT_EQ(chat.error().rfind("text_too_large: ", 0), 0u) << chat.error();
  EXPECT_FALSE(fs::exists(workspace() / "notes/.config"));
}

}  // namespace
}  // namespace mvl
