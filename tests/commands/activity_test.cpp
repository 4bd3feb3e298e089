// The activity log commands: listing, undo records, damaged lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/activity.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using ActivityCommandsTest = test::WorkspaceShellTest;

TEST_F(ActivityCommandsTest, AppendsGiveDistinctIdsAndListingIsNewestFirstWithLimits) {
  ActivityLock lock;
  // 5200 entries exceed the largest listing of 5000. They all share the timestamp 1000, so the
  // number after the dash has to keep their ids apart. The title's outer whitespace is trimmed,
  // which makes "  t0\n" into "t0".
  for (int i = 0; i < 5200; ++i) {
    append_activity(workspace(), 1000, lock,
                    ActivityNote{"k", "  t" + std::to_string(i) + "\n", {}, {}, {}, {}});
  }
  // Reading the log gives file order, oldest first, while the command below lists newest first.
  std::vector<Activity> all = read_activity(workspace());
  ASSERT_EQ(all.size(), 5200u);
  EXPECT_EQ(all[0].id, "1000-0");
  EXPECT_NE(all[0].id, all[1].id);
  EXPECT_EQ(all[0].title, "t0");
  EXPECT_EQ(read_file(log()).substr(0, read_file(log()).find('\n')),
            R"({"id":"1000-0","ts":1000,"actor":"me","kind":"k","title":"t0"})");

  // A limit of 0 is a real limit and gives an empty list. Null and a missing key both mean 500,
  // and larger requests are cut to 5000.
  struct Case {
    const char* args;
    std::size_t size;
  } cases[] = {{R"({"limit":0})", 0},
               {R"({"limit":null})", 500},
               {"{}", 500},
               {R"({"limit":100000})", 5000}};
  for (const Case& c : cases) {
    json::Value list = value_of(call("activity_list", c.args));
    ASSERT_EQ(list.size(), c.size) << c.args;
    if (c.size > 0) {
      EXPECT_EQ(list[0]["title"], "t5199") << c.args;
    }
  }
}

TEST_F(ActivityCommandsTest, UndoMatchesExactJsonAndClosesNewestOpenEntryOnce) {
  ActivityLock lock;
  json::Value args = json::parse(R"({"id":"a","index":2})").value();
  append_activity(workspace(), 10, lock,
                  ActivityNote{"k", "old", {}, {}, {}, make_undo("u", args)});
  append_activity(workspace(), 11, lock,
                  ActivityNote{"k", "new", {}, {}, {}, make_undo("u", args)});

  // 2.0 does not match a stored 2, because the kind of number counts. The order of keys doesn't,
  // as the next call shows.
  EXPECT_FALSE(mark_activity_undone(workspace(), 20, lock, "u",
                                    json::parse(R"({"id":"a","index":2.0})").value()));
  EXPECT_TRUE(mark_activity_undone(workspace(), 20, lock, "u",
                                   json::parse(R"({"index":2,"id":"a"})").value()));
  std::vector<Activity> all = read_activity(workspace());
  EXPECT_FALSE(all[0].undone_at);
  EXPECT_EQ(all[1].undone_at, 20u);
  // The newer entry is already closed, so the same arguments now reach the older one. After that
  // no open entry is left and a further call gives false.
  EXPECT_TRUE(mark_activity_undone(workspace(), 21, lock, "u", args));
  EXPECT_FALSE(mark_activity_undone(workspace(), 22, lock, "u", args));
  EXPECT_EQ(read_activity(workspace())[0].undone_at, 21u);
}

TEST_F(ActivityCommandsTest, BadLinesCostOnlyThemselves) {
  ActivityLock lock;
  append_activity(workspace(), 1, lock, ActivityNote{"k", "a", {}, {}, {}, {}});
  std::string text = read_file(log());
  // In turn: broken JSON, a byte that is not valid UTF-8, a negative timestamp, and an undo mark
  // for an unknown id with a Windows line ending. The last line is good although its project is
  // null and it has no line break, so two entries remain.
  text += "{broken\n";
  text += "{\"id\":\"x\",\"ts\":1,\"actor\":\"me\",\"kind\":\"k\",\"title\":\"\xff\"}\n";
  text += "{\"id\":\"y\",\"ts\":-1,\"actor\":\"me\",\"kind\":\"k\",\"title\":\"t\"}\n";
  text += "{\"undone\":\"nobody\",\"ts\":5}\r\n";
  text +=
      "{\"id\":\"z\",\"ts\":2,\"actor\":\"me\",\"kind\":\"k\",\"title\":\"b\",\"project\":null}";
  write_file(log(), text);
  std::vector<Activity> all = read_activity(workspace());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].title, "a");
  EXPECT_EQ(all[1].id, "z");
  EXPECT_FALSE(all[1].project);
}

TEST_F(ActivityCommandsTest, TaskMoveUndoMatchesColumnsLoosely) {
  ActivityLock lock;
  json::Value args =
      json::parse(
          R"({"path":"/p/TASKS.md","text":"t","landedColumn":"done","landedIndex":3,"backColumn":"Next","backIndex":0})")
          .value();
  append_activity(workspace(), 1, lock,
                  ActivityNote{"task_close", "t", {}, {}, {}, make_undo("undo_task_move", args)});
  // The columns would match, but the text "u" is not the stored "t". The refusal leaves the entry
  // open for the next call, where "Done " matches "done" and "next" matches "Next", so case and
  // the trailing space are ignored.
  EXPECT_FALSE(mark_task_move_undone(workspace(), 2, lock, "undo_task_move", "/p/TASKS.md", "u",
                                     "Done ", "next"));
  EXPECT_TRUE(mark_task_move_undone(workspace(), 2, lock, "undo_task_move", "/p/TASKS.md", "t",
                                    "Done ", "next"));
}

}  // namespace
}  // namespace mvl
