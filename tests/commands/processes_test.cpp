// Several processes edit one workspace at once, and a process is killed in
// the middle of its writes: every edit is kept, nothing is left half
// written. The processes are the real `mvl-invoke`; the kills come from
// tests/support/kill_at_step.c, preloaded into it, which ends the process
// with SIGKILL at its n-th write step beneath the workspace.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "distill/memory.h"
#include "distill/proposals.h"
#include "documents/history.h"
#include "os/child.h"
#include "os/folders.h"
#include "support/app_fixture.h"
#include "workspace/config.h"
#include "workspace/linked_roots.h"
#include "workspace/tasks.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

fs::path build_dir() {
  if (const char* dir = std::getenv("MVL_BUILD_DIR")) return dir;
  const auto exe = executable_dir();
  return exe ? exe->parent_path() : fs::path();
}

struct Invoked {
  std::optional<int> code;
  std::optional<int> signal;
  std::string out;
  std::string err;
};

constexpr const char* kBoard = "## To do\n- [ ] first\n\n## Done\n";

class Processes : public WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    project_ = make_project(workspace(), "Alpha");
    write_file(project_ / "TASKS.md", kBoard);
  }

  // One `mvl-invoke NAME ARGS`, killed at write step `kill_at` (0: never).
  Invoked invoke(const std::string& name, const json::Value& args, long kill_at = 0,
                 const fs::path& count_file = {}) {
    ChildCommand cmd;
    cmd.program = (build_dir() / "mvl-invoke").string();
    cmd.args = {name, json::dump_compact(args)};
    cmd.env = current_environment();
    if (kill_at > 0 || !count_file.empty()) {
      env_set(cmd.env, "LD_PRELOAD", (build_dir() / "tests" / "libmvl_kill_at_step.so").string());
      env_set(cmd.env, "MVL_KILL_UNDER", workspace().string());
      if (kill_at > 0) env_set(cmd.env, "MVL_KILL_AT_STEP", std::to_string(kill_at));
      if (!count_file.empty()) env_set(cmd.env, "MVL_KILL_COUNT_FILE", count_file.string());
    }
    cmd.time_limit = std::chrono::seconds(60);
    Result<ChildResult> run = run_child(cmd);
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
    if (!run.ok()) return {};
    return {run->exit_code, run->term_signal, run->out, run->err};
  }

  // How many write steps beneath the workspace one run takes.
  long count_steps(const std::string& name, const json::Value& args) {
    const fs::path steps = dir() / "steps.txt";
    fs::remove(steps);
    const Invoked run = invoke(name, args, 0, steps);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string text = fs::exists(steps) ? read_file(steps) : std::string();
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  }

  json::Value add_args(const std::string& text) const {
    return {{"path", project_.string()}, {"column", "To do"}, {"text", text}, {"makeStub", false}};
  }

  std::vector<std::string> open_tasks() {
    std::vector<std::string> out;
    for (const TaskColumn& c : parse_tasks(read_file(project_ / "TASKS.md"))) {
      for (const TaskItem& t : c.tasks) out.push_back(t.text);
    }
    return out;
  }

  json::Value accept_args(const std::string& sid, const std::string& title) const {
    return {{"sessionId", sid},
            {"decision",
             {{"session_id", sid},
              {"title", title},
              {"body", "Body of " + title},
              {"topics", json::Value::array()}}}};
  }
  void make_pending(const std::string& sid, const std::string& title) {
    JournalProposal p;
    p.session_id = sid;
    p.title = title;
    p.created_at = 1741089600;
    ASSERT_TRUE(save_pending_proposal(workspace(), p).ok());
  }
  std::size_t journal_entries(const std::string& title) {
    const fs::path journal = workspace() / "journal.md";
    if (!fs::exists(journal)) return 0;
    const std::string text = read_file(journal);
    const std::string heading = "### Session: " + title + "\n";
    std::size_t n = 0;
    for (std::size_t at = text.find(heading); at != std::string::npos;
         at = text.find(heading, at + 1))
      ++n;
    return n;
  }

  // Ages a temporary a killed writer left, as if the kill was a while ago.
  void age_temporaries(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().ends_with(".tmp")) {
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
      }
    }
  }

  fs::path project_;
};

TEST_F(Processes, TwentyProcessesAddingTasksToOneBoardKeepEveryTask) {
  std::vector<std::thread> runs;
  std::vector<Invoked> results(20);
  for (int i = 0; i < 20; ++i) {
    runs.emplace_back(
        [&, i] { results[i] = invoke("add_task", add_args("task " + std::to_string(i))); });
  }
  for (std::thread& t : runs) t.join();
  for (const Invoked& r : results) EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> tasks = open_tasks();
  const std::set<std::string> kept(tasks.begin(), tasks.end());
  EXPECT_EQ(tasks.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(kept.count("task " + std::to_string(i))) << i;
}

TEST_F(Processes, ProposalsAcceptedAtOnceEachAddOneEntry) {
  std::vector<std::string> sids;
  for (int i = 0; i < 10; ++i) {
    sids.push_back("aaaa000" + std::to_string(i));
    make_pending(sids.back(), "Entry " + std::to_string(i));
  }
  make_pending("bbbb0000", "Twice");
  std::vector<std::thread> runs;
  std::vector<Invoked> results(16);
  for (int i = 0; i < 10; ++i) {
    runs.emplace_back([&, i] {
      results[i] =
          invoke("apply_memory_proposal", accept_args(sids[i], "Entry " + std::to_string(i)));
    });
  }
  for (int i = 10; i < 16; ++i) {
    runs.emplace_back(
        [&, i] { results[i] = invoke("apply_memory_proposal", accept_args("bbbb0000", "Twice")); });
  }
  for (std::thread& t : runs) t.join();
  for (const Invoked& r : results) EXPECT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(journal_entries("Entry " + std::to_string(i)), 1u) << i;
  EXPECT_EQ(journal_entries("Twice"), 1u);
}

// A kill at each write step of add_task: the board holds the old tasks or
// the old ones and the new one, never less, and the next add works and
// leaves no temporary.
TEST_F(Processes, AKillAtEveryWriteStepOfABoardEditLosesNothing) {
  const long steps = count_steps("add_task", add_args("counted"));
  ASSERT_GT(steps, 0);
  for (long k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    write_file(project_ / "TASKS.md", kBoard);
    const Invoked killed = invoke("add_task", add_args("new"), k);
    // Killed, or done before the step came (a later run may take fewer).
    EXPECT_TRUE(killed.signal == SIGKILL || killed.code == 0) << killed.err;
    const std::vector<std::string> tasks = open_tasks();
    EXPECT_TRUE(tasks == std::vector<std::string>{"first"} ||
                tasks == (std::vector<std::string>{"first", "new"}))
        << read_file(project_ / "TASKS.md");
    age_temporaries(project_);
    const Invoked next = invoke("add_task", add_args("after"));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(open_tasks().back(), "after");
    EXPECT_FALSE(fs::exists(project_ / ".TASKS.md.tmp"));
  }
}

// A kill at each write step of an acceptance: accepting again afterwards
// gives exactly one entry, and the journal's history lists every version
// it listed before the kill.
TEST_F(Processes, AKillAtEveryWriteStepOfAnAcceptanceKeepsOneEntryAndTheHistory) {
  write_file(workspace() / "journal.md", "# Journal\n\nOlder text.\n");
  make_pending("cccc0000", "Counted");
  const long steps = count_steps("apply_memory_proposal", accept_args("cccc0000", "Counted"));
  ASSERT_GT(steps, 0);
  const fs::path journal = workspace() / "journal.md";
  for (long k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    const std::string sid =
        "dddd" + std::string(4 - std::to_string(k).size(), '0') + std::to_string(k);
    make_pending(sid, "Killed " + std::to_string(k));
    const std::vector<HistoryEntry> listed = list_history(workspace(), journal);
    const Invoked killed =
        invoke("apply_memory_proposal", accept_args(sid, "Killed " + std::to_string(k)), k);
    // Killed, or done before the step came (a later run may take fewer).
    EXPECT_TRUE(killed.signal == SIGKILL || killed.code == 0) << killed.err;
    std::set<std::string> now_listed;
    for (const HistoryEntry& e : list_history(workspace(), journal)) now_listed.insert(e.id);
    for (const HistoryEntry& e : listed) {
      if (listed.size() < kHistoryKept) {
        EXPECT_TRUE(now_listed.count(e.id)) << e.id;
      }
    }
    age_temporaries(workspace());
    const Invoked again =
        invoke("apply_memory_proposal", accept_args(sid, "Killed " + std::to_string(k)));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(journal_entries("Killed " + std::to_string(k)), 1u);
    EXPECT_NE(read_file(journal).find("Older text."), std::string::npos);
  }
}

// A kill at each write step of a restore: the file's history still lists
// every version, and the file holds one of them.
TEST_F(Processes, AKillAtEveryWriteStepOfARestoreKeepsTheHistoryListed) {
  const fs::path file = project_ / "notes.md";
  const json::Value path{{"path", file.string()}};
  for (const char* text : {"v1\n", "v2\n", "v3\n"}) {
    write_file(file, text);
    ASSERT_TRUE(record_file_version(workspace(), file, std::nullopt).ok());
  }
  const std::vector<HistoryEntry> before = list_history(workspace(), file);
  ASSERT_EQ(before.size(), 3u);
  const json::Value restore{{"path", file.string()}, {"id", before.back().id}};
  write_file(dir() / "restore-copy", read_file(file));
  const long steps = count_steps("restore_version", restore);
  ASSERT_GT(steps, 0);
  for (long k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    write_file(file, "v3\n");
    const std::vector<HistoryEntry> listed = list_history(workspace(), file);
    const Invoked killed = invoke("restore_version", restore, k);
    // Killed, or done before the step came (a later run may take fewer).
    EXPECT_TRUE(killed.signal == SIGKILL || killed.code == 0) << killed.err;
    std::set<std::string> now_listed;
    for (const HistoryEntry& e : list_history(workspace(), file)) now_listed.insert(e.id);
    for (const HistoryEntry& e : listed) {
      if (listed.size() < kHistoryKept) {
        EXPECT_TRUE(now_listed.count(e.id)) << e.id;
      }
    }
    const std::string text = read_file(file);
    EXPECT_TRUE(text == "v1\n" || text == "v3\n") << text;
    const json::Value listed_now = value_of(call("file_history", json::dump_compact(path)));
    EXPECT_GE(listed_now.size(), 3u);
  }
}

// New files (an inbox note, a comment) are whole or absent under their
// name whatever write step kills their writer, and a temporary a killed
// writer left is gone after the next write of the same kind.
TEST_F(Processes, AKillAtEveryWriteStepOfANewNoteOrCommentLeavesNothingHalfWritten) {
  write_file(config_home() / "io.mervoline.desktop/identity.json",
             R"({"id": 7, "email": "ola@example.com", "name": "Ola", "team_id": 1})");
  write_file(project_ / "doc.md", "# Doc\n");
  struct Case {
    std::string command;
    json::Value args;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"capture_note", {{"text", "Remember the milk\nand the bread"}}, workspace() / "_inbox"},
      {"add_comment",
       {{"filePath", (project_ / "doc.md").string()}, {"text", "Please fix table 3"}},
       project_ / "comments"},
  };
  for (const Case& c : cases) {
    const long steps = count_steps(c.command, c.args);
    ASSERT_GT(steps, 0) << c.command;
    for (long k = 1; k <= steps; ++k) {
      const Invoked killed = invoke(c.command, c.args, k);
      EXPECT_TRUE(killed.signal == SIGKILL || killed.code == 0) << c.command << " " << killed.err;
      const Invoked next = invoke(c.command, c.args);
      ASSERT_EQ(next.code, 0) << c.command << " after a kill at step " << k << ": " << next.err;
      for (const auto& e : fs::recursive_directory_iterator(c.folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp")) << c.command << " step " << k << ": " << e.path();
        if (e.is_regular_file()) {
          EXPECT_FALSE(read_file(e.path()).empty())
              << c.command << " step " << k << ": " << e.path();
        }
      }
    }
  }
  // Every note listed is a whole note.
  const json::Value listed = json::parse(invoke("list_inbox", json::Value::object()).out).value();
  ASSERT_FALSE(listed.empty());
  for (const json::Value& note : listed)
    EXPECT_NE(json::dump_compact(note).find("milk"), std::string::npos);
}

// A rename reaches the disk only with its folder: every rename a write
// makes beneath the workspace is followed by a sync of the folder that
// holds the new name, before the command ends.
TEST_F(Processes, EveryRenameIsFollowedByASyncOfItsFolder) {
  write_file(config_home() / "io.mervoline.desktop/identity.json",
             R"({"id": 7, "email": "ola@example.com", "name": "Ola", "team_id": 1})");
  write_file(project_ / "doc.md", "# Doc\n");
  const std::vector<std::pair<std::string, json::Value>> calls = {
      {"add_task", add_args("synced")},
      {"capture_note", {{"text", "A note"}}},
      {"add_comment", {{"filePath", (project_ / "doc.md").string()}, {"text", "A comment"}}},
      {"write_local_file", {{"path", (project_ / "doc.md").string()}, {"content", "# New\n"}}},
  };
  for (const auto& [name, args] : calls) {
    const fs::path steps = dir() / "steps.txt";
    fs::remove(steps);
    const Invoked run = invoke(name, args, 0, steps);
    ASSERT_EQ(run.code, 0) << name << ": " << run.err;
    std::vector<std::pair<std::string, std::string>> lines;  // call, path
    std::istringstream in(read_file(steps));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string n, call, path;
      words >> n >> call;
      std::getline(words >> std::ws, path);
      lines.emplace_back(call, path);
    }
    std::size_t renames = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].first != "rename") continue;
      ++renames;
      const std::string folder = fs::path(lines[i].second).parent_path().string();
      const bool synced =
          std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                      [&](const auto& l) { return l.first == "fsync" && l.second == folder; });
      EXPECT_TRUE(synced) << name << ": no sync of " << folder << " after the rename to "
                          << lines[i].second;
    }
    EXPECT_GT(renames, 0u) << name;
  }
}

// Folders linked to projects by several processes at once are all kept.
TEST_F(Processes, FoldersLinkedByManyProcessesAtOnceAreAllKept) {
  std::vector<std::thread> runs;
  std::vector<Invoked> results(8);
  for (int i = 0; i < 8; ++i) {
    const fs::path repo = dir() / ("repo" + std::to_string(i));
    fs::create_directories(repo);
    runs.emplace_back([&, i, repo] {
      results[i] = invoke("add_linked_root", {{"path", repo.string()}, {"project", "Alpha"}});
    });
  }
  for (std::thread& t : runs) t.join();
  for (const Invoked& r : results) EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(load_linked_roots(workspace()).size(), 8u);
}

// Six processes at once, each changing another setting (one of them the
// settings window's save of a whole record changed in one key): every change
// is kept, round after round.
TEST_F(Processes, SettingsChangedByManyProcessesAtOnceAreAllKept) {
  const json::Value read = json::parse(invoke("get_config", json::Value::object()).out).value();
  json::Value changed = read;
  changed["sync_interval_secs"] = 60;
  const std::vector<std::pair<std::string, json::Value>> calls = {
      {"set_ui_locale", {{"locale", "en"}}},
      {"set_crew_sync_enabled", {{"enabled", true}}},
      {"set_curation_digest", {{"enabled", false}}},
      {"set_digest_interval", {{"hours", 3}}},
      {"set_selected_team_id", {{"teamId", 7}}},
      {"save_config", {{"config", changed}, {"base", read}}},
  };
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(save_config(default_app_config()).ok());
    std::vector<std::thread> runs;
    std::vector<Invoked> results(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      runs.emplace_back([&, i] { results[i] = invoke(calls[i].first, calls[i].second); });
    }
    for (std::thread& t : runs) t.join();
    for (const Invoked& r : results) ASSERT_EQ(r.code, 0) << r.err;
    const AppConfig now = load_config();
    EXPECT_EQ(now.ui_locale, "en") << round;
    EXPECT_TRUE(now.crew_sync_enabled) << round;
    EXPECT_FALSE(now.curation_digest) << round;
    EXPECT_EQ(now.digest_interval_hours, 3u) << round;
    EXPECT_EQ(now.selected_team_id, 7) << round;
    EXPECT_EQ(now.sync_interval_secs, 60u) << round;
  }
}

}  // namespace
}  // namespace mvl::test
