// The registries the subsystems fill: states by type, setup steps by phase.
#include "app/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvl {
namespace {

struct Counter {
  int value = 0;
};
struct Other {
  std::string name;
};

TEST(StateRegistry, StatesAreFoundByTypeAndNeverReplaced) {
  StateRegistry states;
  EXPECT_EQ(states.find<Counter>(), nullptr);
  Counter& first = states.emplace<Counter>();
  // A fresh Counter holds 0, so finding 7 at the end shows that the second emplace neither
  // replaced nor reset the first.
  first.value = 7;
  states.emplace<Other>(Other{"x"});
  // A second instance of a type keeps the first one.
  Counter& again = states.emplace<Counter>();
  EXPECT_EQ(&again, &first);
  ASSERT_NE(states.find<Counter>(), nullptr);
  EXPECT_EQ(states.find<Counter>()->value, 7);
  EXPECT_EQ(states.find<Other>()->name, "x");
}

TEST(SetupRegistry, StepsRunPhaseByPhaseThenInTheOrderAdded) {
  SetupRegistry setup;
  // Only the order is under test, so this step is never run.
  auto step = [](SetupEnv&) -> Status { return {}; };
  // Added out of phase order on purpose, with another step between the two timers. Sorting must
  // bring the timers together and still keep "timer a" before "timer b".
  setup.add("timer a", SetupPhase::timers, step);
  setup.add("tray", SetupPhase::surface, step);
  setup.add("worker", SetupPhase::workers, step);
  setup.add("timer b", SetupPhase::timers, step);
  setup.add("probe", SetupPhase::probes, step);
  setup.add("log", SetupPhase::services, step);
  std::vector<std::string> names;
  for (const SetupStep* s : setup.ordered()) names.push_back(s->name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"tray", "log", "worker", "timer a", "timer b", "probe"}));
}

}  // namespace
}  // namespace mvl
