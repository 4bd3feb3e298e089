// The index worker over real projects and real index databases.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/event_recorder.h"
#include "index/index_db.h"
#include "index/ingest.h"
#include "index/ingest_queue.h"
#include "index/rank/term_impacts.h"
#include "shell/ingest_worker.h"
#include "support/app_fixture.h"
#include "workspace/guard.h"
#include "workspace/index_location.h"
#include "workspace/paths.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::write_file;

// Runs the real index worker on its own thread, feeds it jobs through the queue and checks what it
// leaves behind: recorded events, rows in the index database, ranking data and log lines. A test
// writes its files, calls start(), sends jobs and then either waits for events or calls stop(),
// which returns only after the queue is drained. After stop() the results can be read without a
// race, and start() may be called again for a second worker. The last two tests use a queue of
// their own and start no worker.
class IngestWorkerTest : public test::TempDirTest {
 protected:
  void start(std::chrono::milliseconds ranking_delay = kRankingRefreshDelay) {
    IngestQueue queue = make_ingest_queue();
    // This is a copy. The queue's own sender goes away when start() returns, which leaves sender_
    // as the only one; if another copy lived on, resetting sender_ would not close the queue and
    // join() would wait forever.
    sender_ = queue.sender;
    // The receiver moves into the thread's closure, so the worker owns it alone. The lambda is
    // mutable because a captured value can't be moved from otherwise.
    worker_ = std::thread([this, ranking_delay, r = std::move(queue.receiver)]() mutable {
      ingest_worker(std::move(r), events_, std::nullopt, ranking_delay);
    });
  }
  void stop() {
    sender_.reset();  // the last sender: the worker drains the queue and ends
    // The check lets stop() run twice, as it does when a test has stopped the worker before
    // TearDown(), and lets it run when no worker was started.
    if (worker_.joinable()) worker_.join();
  }
  void TearDown() override {
    // The worker must have ended before the base class tears down, since it works on files in the
    // temporary folder. It also holds a reference to events_, and destroying a thread that is
    // still joinable would end the whole process.
    stop();
    test::TempDirTest::TearDown();
  }

  EventRecorder events_;
  IngestSender sender_;
  std::thread worker_;
};

TEST_F(IngestWorkerTest, EveryJobEndsWithIndexUpdatedForItsProject) {
  const fs::path project = make_project(workspace(), "alpha");
  write_file(project / "notes/plan.md", "# Plan\n\nShip the beta in May.\n");
  write_file(project / "sources/brief.txt", "The brief names three goals.\n");
  start();
  ASSERT_TRUE(sender_.send({IngestKind::Reindex, workspace(), project, {}}).ok());
  // The first job may already be running, so the pass may or may not see this file. The job sent
  // next covers it either way, which is why the row is expected without any waiting.
  write_file(project / "sources/late.txt", "Added after the pass.\n");
  ASSERT_TRUE(sender_.send({IngestKind::IndexFile, workspace(), project, "sources/late.txt"}).ok());
  stop();

  const std::vector<json::Value> updates = events_.payloads("index-updated");
  ASSERT_EQ(updates.size(), 2u);
  for (const json::Value& p : updates) EXPECT_EQ(p, json::Value({{"project", project.string()}}));
  EXPECT_TRUE(fs::exists(project / "index.md"));  // the pass rewrote the knowledge map

  Result<SqliteConnection> db = open_index_db(index_db_path(project));
  ASSERT_TRUE(db.ok()) << db.error();
  for (const char* rel : {"notes/plan.md", "sources/brief.txt", "sources/late.txt"}) {
    auto row = db->prepare("SELECT status FROM files WHERE rel_path = ?1");
    ASSERT_TRUE(row.ok());
    row->bind(1, rel);
    // A failed step and a missing row both read as false here, so either one stops the test before
    // the column is read.
    ASSERT_TRUE(row->step().value_or(false)) << rel;
    EXPECT_EQ(row->column_text(0), "ok") << rel;
  }
}

// Whether the index's ranking data (the lists, the postings and the row
// lengths) belongs to its full-text index as it is.
bool ranking_current(const fs::path& project) {
  // A failure to open the index or to read its stamp counts as not current. The two stored values
  // must both match the stamp of the full-text index as it is now, so one write to that index
  // without a matching update of the ranking data turns the answer to false. The value for the
  // lists also carries their depth.
  Result<SqliteConnection> db = open_index_db(index_db_path(project));
  if (!db.ok()) return false;
  auto stamp = fts_state_stamp(db->handle());
  if (!stamp.ok()) return false;
  return meta_get(*db, kImpactMetaKey) == impact_meta_value(ImpactOptions{}.depth, *stamp) &&
         meta_get(*db, kPostingsMetaKey) == postings_meta_value(*stamp);
}

TEST_F(IngestWorkerTest, RankingDataIsKeptCurrentBySingleFileJobsOrRebuiltOnceTheyPause) {
  const fs::path project = make_project(workspace(), "alpha");
  write_file(project / "notes/plan.md", "# Plan\n\nShip the beta in May.\n");
  // A pause of 50 ms instead of the default lets the delayed rebuild fall well inside the 10 s
  // limit below.
  start(std::chrono::milliseconds(50));
  ASSERT_TRUE(sender_.send({IngestKind::Reindex, workspace(), project, {}}).ok());
  write_file(project / "notes/late.md", "# Late\n\nAdded after the pass.\n");
  ASSERT_TRUE(sender_.send({IngestKind::IndexFile, workspace(), project, "notes/late.md"}).ok());
  // One deadline serves both loops: whatever time the two events take is no longer there for the
  // ranking data.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (events_.payloads("index-updated").size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool current = false;
  // The two events alone don't show that the ranking data is ready, so its state is polled. The
  // sender stays open meanwhile, since the rebuild comes from a pause in the jobs and not from the
  // queue closing.
  while (!(current = ranking_current(project)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(current);

  // A single-file job keeps it current by its own changes, without the
  // pause: a queue that closes right after it leaves it current.
  stop();
  write_file(project / "notes/later.md", "# Later\n\nAdded last.\n");
  start();
  ASSERT_TRUE(sender_.send({IngestKind::IndexFile, workspace(), project, "notes/later.md"}).ok());
  stop();
  EXPECT_TRUE(ranking_current(project));

  // Not when another connection wrote to the index in between: then it
  // waits for the pause.
  start();
  {
    // The inner block ends the other connection's life before the next job is sent. Its removal
    // changes the full-text index without the worker's doing, so the worker's own small change can
    // no longer bring the ranking data up to date.
    Result<SqliteConnection> other = open_index_db(index_db_path(project));
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(remove_file_from_index(*other, "notes/plan.md").ok());
  }
  write_file(project / "notes/last.md", "# Last\n\nAdded at the very end.\n");
  ASSERT_TRUE(sender_.send({IngestKind::IndexFile, workspace(), project, "notes/last.md"}).ok());
  stop();
  EXPECT_FALSE(ranking_current(project));
}

TEST_F(IngestWorkerTest, UnopenableIndexLogsOneLineDropsTheJobAndTheWorkerGoesOn) {
  test::ScopedEnv db_root("MVL_DB_ROOT", (dir() / "db").c_str());
  const fs::path broken = make_project(workspace(), "broken");
  const fs::path fine = make_project(workspace(), "fine");
  // A file where the project's index folder would be.
  write_file(index_db_dir(broken), "not a folder");

  testing::internal::CaptureStderr();
  start();
  // The broken project goes first on purpose. Jobs are taken in order, so once the event of the
  // second project arrives the first job is over, and a count of exactly one event proves that it
  // sent none.
  ASSERT_TRUE(sender_.send({IngestKind::RefreshMap, workspace(), broken, {}}).ok());
  ASSERT_TRUE(sender_.send({IngestKind::RefreshMap, workspace(), fine, {}}).ok());
  ASSERT_TRUE(events_.wait_for("index-updated", 1, std::chrono::seconds(30)));
  // Capturing ends here, before the broken project is tried again, so the line count below covers
  // its first job only.
  const std::string log = testing::internal::GetCapturedStderr();

  std::size_t open_lines = 0;
  for (std::size_t at = log.find("[ingest] open_db "); at != std::string::npos;
       at = log.find("[ingest] open_db ", at + 1)) {
    ++open_lines;
  }
  EXPECT_EQ(open_lines, 1u) << log;
  EXPECT_NE(log.find("[ingest] open_db " + broken.string() + ": "), std::string::npos) << log;
  ASSERT_EQ(events_.count("index-updated"), 1u);
  EXPECT_EQ(events_.payloads("index-updated")[0]["project"], fine.string());

  // The next job of the broken project tries to open it again.
  fs::remove(index_db_dir(broken));
  // The same worker thread takes this job; it was not started again after the failure.
  ASSERT_TRUE(sender_.send({IngestKind::RefreshMap, workspace(), broken, {}}).ok());
  ASSERT_TRUE(events_.wait_for("index-updated", 2, std::chrono::seconds(30)));
  EXPECT_EQ(events_.payloads("index-updated")[1]["project"], broken.string());
}

TEST_F(IngestWorkerTest, ClosedQueueRefusesSends) {
  IngestQueue queue = make_ingest_queue();
  { IngestReceiver gone = std::move(queue.receiver); }
  // The receiver died in the block above while the sender lives on, so the send has to report an
  // error instead of queueing a job that nobody would take.
  Status sent = queue.sender.send({IngestKind::Reindex, workspace(), workspace(), {}});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "sending on a closed channel");
}

TEST_F(IngestWorkerTest, WaitingForAJobWithATimeOut) {
  IngestQueue queue = make_ingest_queue();
  // A sender still exists, so running out of time must be told apart from a closed queue: no job,
  // and closed stays false.
  IngestReceiver::Received none = queue.receiver.recv_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(none.job);
  EXPECT_FALSE(none.closed);

  const IngestJob job{IngestKind::RefreshMap, workspace(), workspace(), {}};
  ASSERT_TRUE(queue.sender.send(job).ok());
  queue.sender.reset();
  IngestReceiver::Received got = queue.receiver.recv_for(std::chrono::milliseconds(5));
  EXPECT_EQ(got.job, job);  // queued jobs are handed out after the last sender has gone
  // With the queue empty and its last sender gone the call must return at once; if it waited out
  // its time, this line would take an hour.
  EXPECT_TRUE(queue.receiver.recv_for(std::chrono::hours(1)).closed);
}

}  // namespace
}  // namespace mvl
