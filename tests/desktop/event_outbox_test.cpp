// A web view's outbox: one script in flight, byte events of one name joined
// while they wait, nothing overtaking an event of another kind.
#include "desktop/event_outbox.h"

#include <gtest/gtest.h>

#include <string>

using namespace mvl;

namespace {

OutboxEvent bytes(std::string name, std::string data) {
  return {std::move(name), std::move(data), true, {}};
}
OutboxEvent value(std::string name, std::string json) {
  return {std::move(name), std::move(json), false, {}};
}

std::string script_of(const std::string& calls) { return "if(window.__mvlEmit){" + calls + "}"; }

TEST(EventOutbox, OneScriptInFlightAndWhatCameMeanwhileInTheNext) {
  EventOutbox outbox;
  EXPECT_FALSE(outbox.next_script());  // nothing waits

  outbox.push(bytes("agent-output:a", "ab"));
  auto first = outbox.next_script();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, script_of(R"(window.__mvlEmitBytes("agent-output:a","YWI=");)"));
  EXPECT_TRUE(outbox.busy());

  outbox.push(bytes("agent-output:a", "cd"));
  outbox.push(bytes("agent-output:a", "e"));
  outbox.push(value("files-changed", R"({"paths":["x"]})"));
  EXPECT_FALSE(outbox.next_script());  // the first has not run yet
  EXPECT_EQ(outbox.waiting(), 2u);

  outbox.script_done();
  auto second = outbox.next_script();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, script_of(R"(window.__mvlEmitBytes("agent-output:a","Y2Rl");)"
                               R"(window.__mvlEmit("files-changed",{"paths":["x"]});)"));
  outbox.script_done();
  EXPECT_FALSE(outbox.next_script());
}

TEST(EventOutbox, JoinsBytesOfOneNameWithoutPassingOtherEvents) {
  EventOutbox outbox;
  outbox.push(bytes("out:a", "1"));
  outbox.push(bytes("out:b", "2"));
  outbox.push(bytes("out:a", "3"));  // passes b's bytes only
  outbox.push(value("exit:a", "null"));
  outbox.push(bytes("out:a", "4"));  // never before the exit
  outbox.push(bytes("out:b", "5"));  // nor b's before it
  outbox.push(bytes("out:a", "6"));
  auto script = outbox.next_script();
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, script_of(R"(window.__mvlEmitBytes("out:a","MTM=");)"
                               R"(window.__mvlEmitBytes("out:b","Mg==");)"
                               R"(window.__mvlEmit("exit:a",null);)"
                               R"(window.__mvlEmitBytes("out:a","NDY=");)"
                               R"(window.__mvlEmitBytes("out:b","NQ==");)"));
}

TEST(EventOutbox, BoundsJoinedEventsAndScripts) {
  // Joined while under 4 bytes; a script takes events up to 6 bytes.
  EventOutbox outbox(4, 6);
  outbox.push(bytes("o", "abc"));
  outbox.push(bytes("o", "def"));                 // 3 < 4: joined
  outbox.push(bytes("o", "ghi"));                 // 6 >= 4: a new event
  outbox.push(bytes("o", "jkl"));                 // joined to "ghi"
  outbox.push(bytes("o", std::string(10, 'x')));  // larger than a script: goes alone
  auto first = outbox.next_script();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, script_of(R"(window.__mvlEmitBytes("o","YWJjZGVm");)"));
  outbox.script_done();
  auto second = outbox.next_script();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, script_of(R"(window.__mvlEmitBytes("o","Z2hpamts");)"));
  outbox.script_done();
  auto third = outbox.next_script();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, script_of(R"(window.__mvlEmitBytes("o","eHh4eHh4eHh4eA==");)"));
}

TEST(EventOutbox, TargetsAndBytesThatAreNotText) {
  EventOutbox outbox;
  outbox.push({"drag-drop", R"({"paths":[]})", false, std::string("editor")});
  outbox.push(value("open-view", ""));
  outbox.push(bytes("o", std::string("\0\xff\x1b", 3)));
  auto script = outbox.next_script();
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, script_of(R"(window.__mvlEmit("drag-drop",{"paths":[]},"editor");)"
                               R"(window.__mvlEmit("open-view",null);)"
                               R"(window.__mvlEmitBytes("o","AP8b");)"));
}

TEST(EventOutbox, ClearDropsWhatWaitsAndTheScriptInFlight) {
  EventOutbox outbox;
  outbox.push(bytes("o", "a"));
  ASSERT_TRUE(outbox.next_script());
  outbox.push(bytes("o", "b"));
  outbox.clear();
  EXPECT_FALSE(outbox.busy());
  EXPECT_FALSE(outbox.next_script());
  outbox.push(bytes("o", "c"));
  EXPECT_TRUE(outbox.next_script());
}

}  // namespace
