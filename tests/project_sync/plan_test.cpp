#include <gtest/gtest.h>

#include <algorithm>

#include "project_sync/plan.h"

namespace mvl::test {
namespace {

using namespace crew_action;

struct PlanRow {
  const char* name;
  std::optional<std::string> l;
  // absent: not listed; "-": deleted on the portal; "~": listed without hash.
  std::optional<std::string> s;
  std::optional<std::string> b;
  CrewAction expected;
};

TEST(SyncPlan, DecisionTable) {
  const std::optional<std::string> none;
  const std::vector<PlanRow> rows = {
      {"nothing anywhere but a deleted mark", none, "-", none, Skip{}},
      {"base only", none, none, "h1", DropLocal{}},
      {"deleted on the portal, base left", none, "-", "h1", DropLocal{}},
      {"portal only", none, "h1", none, Download{}},
      {"local deletion of an unchanged file", none, "h1", "h1", DeleteRemote{"h1"}},
      {"local deletion of a file changed on the portal", none, "h2", "h1", Restore{"h2"}},
      {"all three agree", "h1", "h1", "h1", Skip{}},
      {"agree without base: base recorded", "h1", "h1", none, Skip{"h1"}},
      {"agree with an old base: base recorded", "h1", "h1", "h0", Skip{"h1"}},
      {"portal changed", "h1", "h2", "h1", Download{}},
      {"local changed", "h2", "h1", "h1", Upload{"h1", false}},
      {"both changed", "h2", "h3", "h1", Conflict{"h3"}},
      {"both present, no base", "h2", "h3", none, Conflict{"h3"}},
      {"deleted on the portal, unchanged here", "h1", "-", "h1", DropLocal{}},
      {"not listed, unchanged here", "h1", none, "h1", Upload{none, false}},
      {"listed without hash, unchanged here", "h1", "~", "h1", Upload{none, false}},
      {"local only", "h1", none, none, Upload{none, false}},
      {"deleted on the portal, never based", "h1", "-", none, Upload{none, false}},
      {"deleted on the portal, edited here", "h2", "-", "h1", Upload{none, true}},
      {"not listed, edited here", "h2", none, "h1", Upload{none, true}},
      {"hashes differ only in case", "ab", "AB", "ab", Download{}},
  };
  for (const PlanRow& row : rows) {
    LocalMap local;
    ServerMap server;
    BaseMap base;
    if (row.l) local["f"] = *row.l;
    if (row.s == "-") {
      server["f"] = std::nullopt;
    } else if (row.s && *row.s != "~") {
      server["f"] = *row.s;
    }
    if (row.b) base["f"] = *row.b;
    const auto plan = plan_crew_sync(local, server, base);
    // A path listed without a hash never reaches the server map: as if unlisted.
    if (!row.l && !row.b && !row.s) continue;
    ASSERT_EQ(plan.size(), 1u) << row.name;
    EXPECT_EQ(plan[0].action, row.expected) << row.name;
  }
}

TEST(SyncPlan, EveryPathOnceInByteOrder) {
  EXPECT_TRUE(plan_crew_sync({}, {}, {}).empty());
  const LocalMap local{{"a/b", "1"}, {"Z", "1"}, {"a-b", "1"}};
  const ServerMap server{{"a/b", "1"}, {"b", std::nullopt}, {"A", "2"}};
  const BaseMap base{{"a-b", "1"}, {"c", "x"}};
  std::vector<std::string> order;
  for (const auto& entry : plan_crew_sync(local, server, base)) order.push_back(entry.rel_path);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "Z", "a-b", "a/b", "b", "c"}));
}

// What the plan must hold for `paths` (byte-wise sorted, distinct), each
// entered into the maps by its position: local unless i % 3 == 2, on the
// portal when i is even, in the base unless i % 3 == 0.
void expect_planned_by_position(const std::vector<std::string>& paths) {
  LocalMap local;
  ServerMap server;
  BaseMap base;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i % 3 != 2) local[paths[i]] = "h";
    if (i % 2 == 0) server[paths[i]] = "h";
    if (i % 3 != 0) base[paths[i]] = "h";
  }
  const std::vector<CrewPlanEntry> plan = plan_crew_sync(local, server, base);
  ASSERT_EQ(plan.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(plan[i].rel_path, paths[i]) << i;
    const bool l = i % 3 != 2, s = i % 2 == 0, b = i % 3 != 0;
    const CrewAction expected =
        l && s ? CrewAction{Skip{b ? std::nullopt : std::optional<std::string>("h")}}
        : l    ? CrewAction{Upload{std::nullopt, false}}
        : s    ? CrewAction{b ? CrewAction{DeleteRemote{"h"}} : CrewAction{Download{}}}
               : CrewAction{DropLocal{}};
    ASSERT_EQ(plan[i].action, expected) << i;
  }
}

std::vector<std::string> sorted_distinct(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// Paths that agree for many bytes and differ (or end) at and around every
// eight-byte step, with bytes above 0x7f and a zero byte: the plan's order
// is that of a plain byte-wise sort, and each path is planned from all of
// its maps.
std::vector<std::string> long_shared_prefixes() {
  std::vector<std::string> paths;
  const std::string stem = "projects/shared-folder/notes";
  for (std::size_t cut = 0; cut <= stem.size(); ++cut) {
    for (const std::string& tail :
         std::vector<std::string>{"", "/a.md", "\xc5\x82.md", std::string(1, '\0'), "~"}) {
      paths.push_back(stem.substr(0, cut) + tail);
    }
  }
  return paths;
}

TEST(SyncPlan, LongSharedPrefixesSortByteWise) {
  expect_planned_by_position(sorted_distinct(long_shared_prefixes()));
}

// A plan large enough to be split into ranges and worked on by several
// threads: a project's usual paths (sharing a long prefix, many agreeing
// for 16 bytes after it) and a few awkward ones: outside the shared prefix
// on both sides, bytes above 0x7f, a zero byte, a path that is the prefix
// of others.
TEST(SyncPlan, LargePlanKeepsByteOrderAcrossRanges) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40'000; ++i) {
    paths.push_back("notes/part" + std::to_string(i % 97) + "/chapter-with-a-long-name-" +
                    std::to_string(i) + ".md");
  }
  for (const char* odd :
       {"A", "Z", "a-b", "a/b", "notes", "notes/part1", "notes/part1/", "notes/q", "zz/top.md",
        "\xc5\x82\xc3\xb3"
        "d\xc5\xba.md",
        "notes/part1/chapter-with-a-long-name-1.md~"}) {
    paths.emplace_back(odd);
  }
  paths.push_back(std::string("notes/part1/chapter-with-a-long-name-1.md\0x", 44));
  expect_planned_by_position(sorted_distinct(std::move(paths)));
}

}  // namespace
}  // namespace mvl::test
