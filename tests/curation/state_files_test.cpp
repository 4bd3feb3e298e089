// The digest's state files: the ledger, the failure records, the pool, the
// last-digest map and the temporary-and-rename writer.
#include <gtest/gtest.h>

#include "curation/state_files.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class StateFilesTest : public test::TempDirTest {};

TEST_F(StateFilesTest, LedgerKeysAndFallback) {
  // The setter takes the lock as an argument, so a writer must hold it first; it lives until the
  // test ends. Reading an offset asks for no lock.
  DigestLedgerLock lock;
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alpha", "s1"), 0u);
  ASSERT_TRUE(set_digest_ledger_offset(lock, workspace(), "Alpha", "s1", 42).ok());
  // The key is project, NUL, session id, and JSON spells the NUL as an escape.
  EXPECT_EQ(read_file(digest_ledger_path(workspace())), R"({"Alpha\u0000s1":42})");
  write_file(digest_ledger_path(workspace()), R"({"Alpha\u0000s1":42,"s1":7,"s2":9})");
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alpha", "s1"), 42u);
  // A key holding the bare session id serves as the fallback, so "s2" gives 9. For "s1" the joined
  // key's 42 wins over the bare key's 7.
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alpha", "s2"), 9u);
  EXPECT_EQ(digest_ledger_offset(workspace(), "Alpha", "s3"), 0u);
  write_file(digest_ledger_path(workspace()), "not json");
  // An unreadable ledger counts as empty: the write succeeds and replaces the whole text.
  ASSERT_TRUE(set_digest_ledger_offset(lock, workspace(), "Beta", "s1", 1).ok());
  EXPECT_EQ(read_file(digest_ledger_path(workspace())), R"({"Beta\u0000s1":1})");
}

TEST_F(StateFilesTest, FailuresNothingAndLast) {
  DigestFailures failures;
  record_digest_failure(failures, "Alpha", "  \n  agent exited  \r\nmore\n", 10);
  // The error kept is the first line that isn't blank, trimmed, without its carriage return.
  EXPECT_EQ(failures.at("Alpha"), (DigestFailure{10, 1, "agent exited"}));
  record_digest_failure(failures, "Alpha", "", 20);
  // The count rises with each failure of the same key, while time and error are replaced.
  EXPECT_EQ(failures.at("Alpha"), (DigestFailure{20, 2, "unknown_error"}));
  record_digest_failure(failures, "*agent", std::string(161, 'x'), 30);
  // 161 characters are cut to 160 plus an ellipsis; exactly 160 stay untouched.
  EXPECT_EQ(failures.at("*agent").error, std::string(160, 'x') + "\u2026");
  record_digest_failure(failures, "b", std::string(160, 'y'), 30);
  EXPECT_EQ(failures.at("b").error, std::string(160, 'y'));

  write_file(digest_memory_dir(workspace()) / "digest-failures.tmp", "stale");
  ASSERT_TRUE(save_digest_failures(workspace(), failures).ok());
  // A temporary file left behind by an earlier run neither blocks the save nor survives it.
  EXPECT_FALSE(fs::exists(digest_memory_dir(workspace()) / "digest-failures.tmp"));
  EXPECT_EQ(load_digest_failures(workspace()), failures);

  DigestTimes nothing;
  // The result depends on what the map holds: true on an empty map returns false, but true after a
  // call with false returns true.
  EXPECT_FALSE(mark_digest_nothing(nothing, "Alpha", true, 5));
  EXPECT_TRUE(mark_digest_nothing(nothing, "Alpha", false, 5));
  EXPECT_TRUE(mark_digest_nothing(nothing, "Alpha", true, 6));

  EXPECT_EQ(last_digest_secs(workspace()), 0u);
  write_file(digest_last_path(workspace()), "{}");
  // A missing file and an empty object both read as 0, meaning no digest yet.
  EXPECT_EQ(last_digest_secs(workspace()), 0u);
  ASSERT_TRUE(save_digest_last(workspace(), {{"Alpha", 5}, {"Beta", 9}}).ok());
  EXPECT_EQ(last_digest_secs(workspace()), 9u);
}

TEST_F(StateFilesTest, PoolAddsOncePerSession) {
  ASSERT_TRUE(add_to_digest_pool(workspace(), "Alpha", "s1", "/t/s1.jsonl").ok());
  ASSERT_TRUE(add_to_digest_pool(workspace(), "Alpha", "s1", "/t/other.jsonl").ok());
  ASSERT_TRUE(add_to_digest_pool(workspace(), "Alpha", "s2", "/t/s2.jsonl").ok());
  // The second add of "s1" reports success, yet the first transcript path stays.
  EXPECT_EQ(read_file(digest_pool_file(workspace(), "Alpha")),
            R"([{"sid":"s1","transcript":"/t/s1.jsonl"},{"sid":"s2","transcript":"/t/s2.jsonl"}])");
  // The byte 0xff never occurs in UTF-8, so this path can't be written as JSON text. The refusal
  // leaves the two stored entries alone.
  EXPECT_EQ(add_to_digest_pool(workspace(), "Alpha", "s3", fs::path("/t/\xff.jsonl")).error(),
            "path contains invalid UTF-8 characters");
  EXPECT_EQ(load_digest_pool(workspace(), "Alpha").size(), 2u);
  ASSERT_TRUE(clear_digest_pool(workspace(), "Alpha").ok());
  // Clearing a pool that is already gone succeeds, so callers need not check first.
  ASSERT_TRUE(clear_digest_pool(workspace(), "Alpha").ok());
  EXPECT_TRUE(load_digest_pool(workspace(), "Alpha").empty());
}

}  // namespace
}  // namespace mvl
