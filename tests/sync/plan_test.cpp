/*
 * Checks the decisions of plan_crew_sync on hand-built maps, without files or a portal. A table
 * drives one path through combinations of local, portal and base hashes and compares the single
 * planned action with the expected one. A second test plans several paths at once and fixes their
 * order and that none comes twice. The three maps are the whole input, so a failure points at the
 * decision rules.
 */
#include <gtest/gtest.h>

#include "sync/plan.h"

namespace mvl::test {
namespace {

using namespace crew_action;

struct PlanRow {
  const char* name;
  // An empty optional leaves the path out of the local map; base works the same way.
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
    // A deletion is a key with an empty value, which is not the same as no key: with local and
    // base both h1, a deletion gives DropLocal, an unlisted path gives Upload.
    if (row.s == "-") {
      server["f"] = std::nullopt;
    } else if (row.s && *row.s != "~") {
      server["f"] = *row.s;
    }
    if (row.b) base["f"] = *row.b;
    const auto plan = plan_crew_sync(local, server, base);
    // A path listed without a hash never reaches the server map: as if unlisted.
    if (!row.l && !row.b && !row.s) continue;
    // Skip is an entry too, so the plan always has one here; the assertion also guards plan[0]
    // below.
    ASSERT_EQ(plan.size(), 1u) << row.name;
    EXPECT_EQ(plan[0].action, row.expected) << row.name;
  }
}

TEST(SyncPlan, EveryPathOnceInByteOrder) {
  EXPECT_TRUE(plan_crew_sync({}, {}, {}).empty());
  // Capitals sort before small letters, and '-' (0x2D) before '/' (0x2F), hence "a-b" ahead of
  // "a/b".
  const LocalMap local{{"a/b", "1"}, {"Z", "1"}, {"a-b", "1"}};
  const ServerMap server{{"a/b", "1"}, {"b", std::nullopt}, {"A", "2"}};
  const BaseMap base{{"a-b", "1"}, {"c", "x"}};
  std::vector<std::string> order;
  for (const auto& entry : plan_crew_sync(local, server, base)) order.push_back(entry.rel_path);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "Z", "a-b", "a/b", "b", "c"}));
}

}  // namespace
}  // namespace mvl::test
