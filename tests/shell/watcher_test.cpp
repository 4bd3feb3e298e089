// Workspace snapshots, the scan of one cycle, and the watcher loop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/event_recorder.h"
#include "shell/fake_clock.h"
#include "shell/watcher.h"
#include "support/app_fixture.h"
#include "support/unprivileged.h"
#include "workspace/paths.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::write_file;

// Leaves the caller's sender empty. Another live copy would keep recv waiting, so the loop test
// drains only after the watcher task, which holds a copy, has ended.
std::vector<IngestJob> drain(IngestReceiver& receiver, IngestSender& sender) {
  sender.reset();  // so recv ends once the queue is empty
  std::vector<IngestJob> out;
  while (auto job = receiver.recv()) out.push_back(*job);
  return out;
}

// Whole seconds since 1970, negative for earlier times. A failed assertion returns from this
// helper only; the calling test goes on.
void set_mtime(const fs::path& path, long secs) {
  const struct timeval times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class WatcherScanTest : public test::TempDirTest {
 protected:
  // One scan against `previous`; the jobs it queued and the files whose
  // history it recorded.
  struct Cycle {
    // Stays default-constructed when the scan failed, so check `ok` first.
    ScanOutcome outcome;
    std::vector<IngestJob> jobs;
    // Slash paths relative to the workspace, in the order the recorder was called; tests sort or
    // search them rather than rely on that order.
    std::vector<std::string> history;
    bool ok = false;
  };
  // Each call gets a queue of its own, so `jobs` holds this cycle's work alone, while `history_`
  // is shared by the scans of one test. An empty `previous` makes every file new.
  Cycle scan(const WorkspaceSnapshot& previous, std::optional<std::uint64_t> now,
             WorkspaceSnapshot spare = {}) {
    IngestQueue queue = make_ingest_queue();
    Cycle cycle;
    std::mutex mutex;
    RecordFileVersion record = [&](const fs::path& root, const fs::path& file) {
      EXPECT_EQ(root, workspace());
      std::lock_guard lock(mutex);
      cycle.history.push_back(relative_slash_path(file, root));
    };
    Result<ScanOutcome> outcome = scan_workspace_changes(workspace(), previous, now, queue.sender,
                                                         history_, record, std::move(spare));
    cycle.ok = outcome.ok();
    if (outcome.ok()) cycle.outcome = std::move(outcome).value();
    // Drained after a failure too, so that a test can check that a failed scan queued nothing.
    cycle.jobs = drain(queue.receiver, queue.sender);
    return cycle;
  }
  static std::uint64_t now_secs() { return static_cast<std::uint64_t>(::time(nullptr)); }

  HistoryLock history_;
};

// Hidden names and archive or node_modules folders are skipped and a linked folder is not entered,
// yet a link to a file is listed, and so is a plain file named `_archive`: that rule is for
// folders.
TEST_F(WatcherScanTest, SnapshotLeavesOutHiddenArchivedAndLinkedFolders) {
  const fs::path ws = workspace();
  write_file(ws / "a.md", "a");
  write_file(ws / ".hidden.md", "h");
  write_file(ws / ".git/config", "g");
  write_file(ws / "p/.obsidian/app.json", "{}");
  write_file(ws / "p/_archive/old.md", "old");
  write_file(ws / "p/node_modules/x.js", "x");
  write_file(ws / "p/notes/_archive", "a file of that name");
  write_file(ws / "p/notes/n.md", "twelve bytes");
  write_file(dir() / "outside/o.md", "o");
  fs::create_directory_symlink(dir() / "outside", ws / "p/linked");
  fs::create_symlink(ws / "a.md", ws / "p/a-link.md");
  set_mtime(ws / "a.md", -86400);

  WorkspaceSnapshot map;
  ASSERT_TRUE(snapshot_workspace_files(ws, ws, map));
  std::vector<std::string> keys;
  for (const auto& [path, stamp] : map) keys.emplace_back(path);
  // The map's own order is not part of what is tested.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"a.md", "p/a-link.md", "p/notes/_archive", "p/notes/n.md"}));
  EXPECT_EQ(map.find("p/notes/n.md").value().size, 12u);
  EXPECT_EQ(map.find("a.md").value().modified, 0u);  // before 1970

  // A start folder that does not exist is reported as a failure, not as an empty snapshot.
  WorkspaceSnapshot missing;
  EXPECT_FALSE(snapshot_workspace_files(ws, ws / "nope", missing));
}

// Each scan takes the snapshot of an earlier one as `previous`, so the steps depend on their
// order.
TEST_F(WatcherScanTest, ChangesBecomeHistoryIndexJobsAndTheChangedFlag) {
  const fs::path ws = workspace();
  const fs::path alpha = make_project(ws, "alpha");
  write_file(alpha / "notes/n.md", "note");
  write_file(alpha / "CLAUDE.md", "managed");
  write_file(ws / "loose/sources/x.pdf", "no project above");
  const std::uint64_t now = now_secs();

  Cycle first = scan({}, now);
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.outcome.changed);
  EXPECT_TRUE(first.jobs.empty());  // nothing under a project's sources yet

  // Age every file so that the next cycle sees them as unchanged.
  WorkspaceSnapshot aged = first.outcome.snapshot;
  // The files stay untouched; only the time given to the scan moves. At ten seconds or more of
  // age, an unchanged file is no longer recorded again.
  Cycle quiet = scan(aged, now + 10);
  EXPECT_FALSE(quiet.outcome.changed);
  EXPECT_TRUE(quiet.history.empty());
  EXPECT_TRUE(quiet.jobs.empty());

  write_file(alpha / "sources/Report.PDF", "%PDF");
  // The new text differs in length (4 bytes become 12), so the stamp changes even when both writes
  // fall in the same second.
  write_file(alpha / "notes/n.md", "note, longer");
  write_file(alpha / "CLAUDE.md", "managed, longer");
  Cycle changed = scan(quiet.outcome.snapshot, now + 10);
  EXPECT_TRUE(changed.outcome.changed);
  std::sort(changed.history.begin(), changed.history.end());
  // CLAUDE.md changed as well but gets no history. The note gets history but no index job, as it
  // lies outside `sources`.
  EXPECT_EQ(changed.history,
            (std::vector<std::string>{"alpha/notes/n.md", "alpha/sources/Report.PDF"}));
  // File jobs come first, then one map refresh for the project.
  ASSERT_EQ(changed.jobs.size(), 2u);
  EXPECT_EQ(changed.jobs[0], (IngestJob{IngestKind::IndexFile, ws, alpha, "sources/Report.PDF"}));
  EXPECT_EQ(changed.jobs[1], (IngestJob{IngestKind::RefreshMap, ws, alpha, {}}));

  // A file seen again with the same stamp but modified 2 s ago: its history
  // is recorded again, nothing else.
  WorkspaceSnapshot same = changed.outcome.snapshot;
  // Taken from the snapshot rather than the clock, so the file's age in the next scan is exactly 2
  // s however slowly the test runs.
  const std::uint64_t pdf_time = same.find("alpha/sources/Report.PDF").value().modified;
  Cycle young = scan(same, pdf_time + 2);
  EXPECT_FALSE(young.outcome.changed);
  EXPECT_TRUE(young.jobs.empty());
  // A search, not a comparison of the whole list: the note was written at about the same time and
  // may be recorded again too.
  EXPECT_NE(std::find(young.history.begin(), young.history.end(), "alpha/sources/Report.PDF"),
            young.history.end());

  // Built in the buffers of a snapshot that still holds the file, as the
  // watcher reuses a snapshot it no longer needs.
  fs::remove(alpha / "sources/Report.PDF");
  // `same` serves as `previous` and, copied, as the spare. An entry left over in the spare would
  // hide the removal, so the scan must not let old contents through.
  Cycle removed = scan(same, pdf_time + 100, same);
  EXPECT_TRUE(removed.outcome.changed);
  EXPECT_TRUE(removed.history.empty());
  ASSERT_EQ(removed.jobs.size(), 2u);
  EXPECT_EQ(removed.jobs[0], (IngestJob{IngestKind::RemoveFile, ws, alpha, "sources/Report.PDF"}));
  EXPECT_EQ(removed.jobs[1].kind, IngestKind::RefreshMap);
}

// An empty snapshot here would turn every known source into a RemoveFile job, so the scan has to
// fail instead.
TEST_F(WatcherScanTest, ARootThatCannotBeListedSendsNoRemovals) {
  const fs::path ws = workspace();
  const fs::path alpha = make_project(ws, "alpha");
  write_file(alpha / "sources/a.md", "a");
  Cycle first = scan({}, now_secs());
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.jobs.size(), 2u);  // the file and the map

  // The workspace is gone for a moment (an unmounted drive, a rename).
  fs::rename(ws, dir() / "away");
  Cycle gone = scan(first.outcome.snapshot, now_secs() + 100);
  fs::rename(dir() / "away", ws);
  EXPECT_FALSE(gone.ok);
  EXPECT_TRUE(gone.jobs.empty());
}

// Permission bits do not stop root, hence run_unprivileged. An unreadable subfolder keeps its old
// entries and the scan succeeds; an unreadable workspace fails the whole scan.
TEST_F(WatcherScanTest, UnlistableFoldersKeepTheirEntries) {
  const fs::path ws = workspace();
  const fs::path alpha = make_project(ws, "alpha");
  write_file(alpha / "sources/a.md", "a");
  write_file(alpha / "sources/deep/b.md", "b");
  test::run_unprivileged(ws, [&] {
    Cycle first = scan({}, now_secs());
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.jobs.size(), 3u);  // two files, one map

    fs::permissions(alpha / "sources/deep", fs::perms::none);
    Cycle sub = scan(first.outcome.snapshot, now_secs() + 100);
    // Restored before the assertions, since a failed ASSERT leaves the lambda and would leave a
    // locked folder behind for the cleanup.
    fs::permissions(alpha / "sources/deep", fs::perms::owner_all);
    ASSERT_TRUE(sub.ok);
    EXPECT_TRUE(sub.jobs.empty());
    EXPECT_TRUE(sub.outcome.snapshot.contains("alpha/sources/deep/b.md"));
    EXPECT_FALSE(sub.outcome.changed);

    fs::permissions(ws, fs::perms::none);
    Cycle root = scan(first.outcome.snapshot, now_secs() + 100);
    fs::permissions(ws, fs::perms::owner_all);
    EXPECT_FALSE(root.ok);
    EXPECT_TRUE(root.jobs.empty());
  });
}

class WatcherLoopTest : public test::TempDirTest {};

// Runs the real loop on a pool thread, with the fake clock deciding when a cycle happens.
TEST_F(WatcherLoopTest, NewSourceFileIsQueuedAndFilesChangedIsEmitted) {
  const fs::path ws = workspace();
  const fs::path alpha = make_project(ws, "alpha");
  ASSERT_TRUE(update_config([&](AppConfig& c) {
                c.workspace_root = ws;
                return true;
              }).ok());

  test::FakeClock clock;
  EventRecorder events;
  FileConfigStore config;
  HeadlessOpener opener;
  HeadlessWindows windows;
  HeadlessTray tray;
  StateRegistry states;
  states.emplace<HistoryLock>();
  // The recorder runs on the watcher's thread while the test reads the list from its own.
  std::mutex recorded_mutex;
  std::vector<std::string> recorded;
  states.emplace<FileVersionRecorder>(
      FileVersionRecorder{[&](const fs::path& root, const fs::path& file) {
        std::lock_guard lock(recorded_mutex);
        recorded.push_back(relative_slash_path(file, root));
      }});
  StopSignal stop;
  IngestQueue queue = make_ingest_queue();
  {
    // The inner block ends the pool, and with it the task's copy of the sender, before the queue
    // is drained.
    TaskPool pool;
    CommandContext ctx{config, events, opener, clock, windows, tray, states, pool, stop};
    std::promise<void> ended;
    pool.spawn([&ctx, &ended, sender = queue.sender] {
      watch_workspace_files(ctx, sender);
      ended.set_value();
    });
    // Settling before each advance and each check keeps the test from moving time or reading
    // results in the middle of a cycle.
    ASSERT_TRUE(clock.settle(1));
    clock.advance(kWatchPeriod);  // the first cycle sees everything and stays silent
    ASSERT_TRUE(clock.settle(1));
    // A scan against an empty snapshot reports a change, as the scan tests show, so it is the loop
    // that keeps the first cycle quiet.
    EXPECT_EQ(events.count("files-changed"), 0u);

    write_file(alpha / "sources/new.docx", "docx bytes");
    clock.advance(kWatchPeriod);
    ASSERT_TRUE(clock.settle(1));
    EXPECT_EQ(events.count("files-changed"), 1u);
    EXPECT_EQ(events.payloads("files-changed")[0], json::Value(nullptr));
    {
      // The history hook added to the states saw the new file.
      std::lock_guard lock(recorded_mutex);
      EXPECT_NE(std::find(recorded.begin(), recorded.end(), "alpha/sources/new.docx"),
                recorded.end());
    }
    // The task uses `ctx` and `ended` by reference, so it has to finish before this block destroys
    // them.
    stop.request();
    ended.get_future().wait();
  }
  const std::vector<IngestJob> jobs = drain(queue.receiver, queue.sender);
  // These are the jobs of all cycles together: the project file seen in the first one queued
  // nothing.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], (IngestJob{IngestKind::IndexFile, ws, alpha, "sources/new.docx"}));
  EXPECT_EQ(jobs[1], (IngestJob{IngestKind::RefreshMap, ws, alpha, {}}));
}

}  // namespace
}  // namespace mvl
