// The snapshot container: growth of its index, overwriting, lookups of
// paths it does not hold, refilling, and adding in bulk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/snapshot.h"

namespace mvl {
namespace {

std::string path_number(std::size_t i) { return "p/notes/file-" + std::to_string(i) + ".md"; }

TEST(WorkspaceSnapshotTest, GrowsFromEmptyAndKeepsEveryPathOnce) {
  WorkspaceSnapshot snapshot;
  EXPECT_FALSE(snapshot.contains("a.md"));  // no index yet
  EXPECT_FALSE(snapshot.find("a.md").has_value());

  // Far past the first index size, so the index is rebuilt several times
  // and probes run into occupied slots.
  constexpr std::size_t kFiles = 5000;
  for (std::size_t i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(snapshot.insert_or_assign(path_number(i), FileStamp{i, 1}));
  }
  // Overwrite every other path; insert must leave the rest alone.
  for (std::size_t i = 0; i < kFiles; i += 2) {
    EXPECT_FALSE(snapshot.insert_or_assign(path_number(i), FileStamp{i, 2}));
  }
  for (std::size_t i = 1; i < kFiles; i += 2) {
    EXPECT_FALSE(snapshot.insert(path_number(i), FileStamp{0, 3}));
  }
  ASSERT_EQ(snapshot.size(), kFiles);

  std::size_t next = 0;
  for (const auto& [path, stamp] : snapshot) {  // insertion order
    EXPECT_EQ(path, path_number(next));
    EXPECT_EQ(stamp, (FileStamp{next, next % 2 == 0 ? 2u : 1u}));
    ++next;
  }
  EXPECT_EQ(next, kFiles);
  EXPECT_EQ(snapshot.find(path_number(4321)), (FileStamp{4321, 1}));
  EXPECT_FALSE(snapshot.contains(path_number(kFiles)));
  EXPECT_FALSE(snapshot.contains("p/notes/file-1"));  // a prefix of a path it holds
  EXPECT_FALSE(snapshot.contains(""));

  // Cleared, it fills again to the same size without growing its index, so
  // slots left over from before would leave it no free slot.
  WorkspaceSnapshot refilled = snapshot;
  refilled.clear();
  EXPECT_TRUE(refilled.empty());
  EXPECT_FALSE(refilled.contains(path_number(0)));
  for (std::size_t i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(refilled.insert("q/" + path_number(i), FileStamp{i, 4}));
  }
  EXPECT_EQ(refilled.size(), kFiles);
  EXPECT_EQ(refilled.find("q/" + path_number(0)), (FileStamp{0, 4}));
  EXPECT_FALSE(refilled.contains(path_number(0)));

  // A copy has its own paths: it still reads them once the original is gone.
  const WorkspaceSnapshot copy = snapshot;
  snapshot = WorkspaceSnapshot{};
  EXPECT_TRUE(snapshot.empty());
  EXPECT_FALSE(snapshot.contains(path_number(0)));
  EXPECT_EQ(copy.size(), kFiles);
  EXPECT_EQ(copy.find(path_number(0)), (FileStamp{0, 2}));
  EXPECT_EQ((*copy.begin()).path, path_number(0));
}

TEST(WorkspaceSnapshotTest, AppenderAddsLikeInsertOrAssign) {
  WorkspaceSnapshot snapshot;
  snapshot.insert_or_assign("a.md", FileStamp{1, 1});
  snapshot.insert_or_assign("b.md", FileStamp{2, 2});
  {
    WorkspaceSnapshot::Appender appender(snapshot);
    for (std::size_t i = 0; i < 100; ++i) appender.add(path_number(i), FileStamp{i, 0});
    appender.add("b.md", FileStamp{20, 20});         // held before
    appender.add(path_number(7), FileStamp{70, 0});  // added twice
  }
  ASSERT_EQ(snapshot.size(), 102u);
  EXPECT_EQ(snapshot.find("b.md"), (FileStamp{20, 20}));
  EXPECT_EQ(snapshot.find(path_number(7)), (FileStamp{70, 0}));
  EXPECT_EQ(snapshot.find(path_number(99)), (FileStamp{99, 0}));

  std::vector<std::string> order;
  for (const auto& [path, stamp] : snapshot) order.emplace_back(path);
  ASSERT_EQ(order.size(), 102u);
  EXPECT_EQ(order[1], "b.md");  // each path keeps its first place
  EXPECT_EQ(order[9], path_number(7));
  EXPECT_EQ(order.back(), path_number(99));

  // The index is whole again: inserting finds the paths already there.
  EXPECT_FALSE(snapshot.insert(path_number(50), FileStamp{}));
  EXPECT_TRUE(snapshot.insert("c.md", FileStamp{3, 3}));
  EXPECT_EQ(snapshot.size(), 103u);
}

}  // namespace
}  // namespace mvl
