// A web view's outbox: one script in flight, byte events of one name joined
// while they wait, nothing overtaking an event of another kind.
#include "desktop/event_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

using namespace mvl;

namespace {

OutboxEvent bytes(std::string name, std::string data) {
  return {std::move(name), std::move(data), true, {}};
}
OutboxEvent value(std::string name, std::string json) {
  return {std::move(name), std::move(json), false, {}};
}

std::string script_of(const std::string& calls) { return "if(window.__mvlEmit){" + calls + "}"; }

// The script as the page reads it: each argument put back where the body
// names it, a JSON text read by `JSON.parse` as that text, any other as a
// string literal.
std::string as_read(const OutboxScript& script) {
  std::string text = script.body;
  for (std::size_t i = 0; i < script.arguments.size(); ++i) {
    const std::string name = "a" + std::to_string(i);
    const std::string& argument = script.arguments[i];
    const std::string parsed = "JSON.parse(" + name + ")";
    if (const std::size_t at = text.find(parsed); at != std::string::npos) {
      text.replace(at, parsed.size(), argument);
      continue;
    }
    std::size_t at = std::string::npos;
    for (const char* end : {")", ","}) at = std::min(at, text.find("," + name + end));
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << name << " in " << script.body;
      continue;
    }
    text.replace(at + 1, name.size(), json::quote(argument));
  }
  return text;
}

TEST(EventOutbox, OneScriptInFlightAndWhatCameMeanwhileInTheNext) {
  EventOutbox outbox;
  EXPECT_FALSE(outbox.next_script());  // nothing waits

  outbox.push(bytes("agent-output:a", "ab"));
  auto first = outbox.next_script();
  ASSERT_TRUE(first);
  EXPECT_EQ(as_read(*first), script_of(R"(window.__mvlEmitBytes("agent-output:a","YWI=");)"));
  // The payload goes beside the script's text, not within it.
  EXPECT_EQ(first->body, script_of(R"(window.__mvlEmitBytes("agent-output:a",a0);)"));
  EXPECT_EQ(first->arguments, std::vector<std::string>{"YWI="});
  EXPECT_TRUE(outbox.busy());

  outbox.push(bytes("agent-output:a", "cd"));
  outbox.push(bytes("agent-output:a", "e"));
  outbox.push(value("files-changed", R"({"paths":["x"]})"));
  EXPECT_FALSE(outbox.next_script());  // the first has not run yet
  EXPECT_EQ(outbox.waiting(), 2u);

  outbox.script_done();
  auto second = outbox.next_script();
  ASSERT_TRUE(second);
  EXPECT_EQ(as_read(*second), script_of(R"(window.__mvlEmitBytes("agent-output:a","Y2Rl");)"
                                        R"(window.__mvlEmit("files-changed",{"paths":["x"]});)"));
  EXPECT_EQ(second->body, script_of(R"(window.__mvlEmitBytes("agent-output:a",a0);)"
                                    R"(window.__mvlEmit("files-changed",JSON.parse(a1));)"));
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
  EXPECT_EQ(as_read(*script), script_of(R"(window.__mvlEmitBytes("out:a","MTM=");)"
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
  EXPECT_EQ(as_read(*first), script_of(R"(window.__mvlEmitBytes("o","YWJjZGVm");)"));
  outbox.script_done();
  auto second = outbox.next_script();
  ASSERT_TRUE(second);
  EXPECT_EQ(as_read(*second), script_of(R"(window.__mvlEmitBytes("o","Z2hpamts");)"));
  outbox.script_done();
  auto third = outbox.next_script();
  ASSERT_TRUE(third);
  EXPECT_EQ(as_read(*third), script_of(R"(window.__mvlEmitBytes("o","eHh4eHh4eHh4eA==");)"));
}

TEST(EventOutbox, TargetsAndBytesThatAreNotText) {
  EventOutbox outbox;
  outbox.push({"drag-drop", R"({"paths":[]})", false, std::string("editor")});
  outbox.push(value("open-view", ""));
  outbox.push(bytes("o", std::string("\0\xff\x1b", 3)));
  auto script = outbox.next_script();
  ASSERT_TRUE(script);
  EXPECT_EQ(as_read(*script), script_of(R"(window.__mvlEmit("drag-drop",{"paths":[]},"editor");)"
                                        R"(window.__mvlEmit("open-view",null);)"
                                        R"(window.__mvlEmitBytes("o","AP8b");)"));
  EXPECT_EQ(script->arguments, (std::vector<std::string>{R"({"paths":[]})", "AP8b"}));
  // A JSON text that is not valid UTF-8 cannot be an argument: it goes within
  // the script's text, as it is.
  outbox.script_done();
  outbox.push(value("bad", std::string("\"\xff\"")));
  auto within = outbox.next_script();
  ASSERT_TRUE(within);
  EXPECT_EQ(within->body, script_of("window.__mvlEmit(\"bad\",\"\xff\");"));
  EXPECT_TRUE(within->arguments.empty());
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

// The arguments of a part's script: name, index, last, text[, target].
json::Value part_of(const std::string& script) {
  const std::string call = "window.__mvlEmitPart(";
  const std::size_t from = script.rfind(call);
  EXPECT_NE(from, std::string::npos) << script;
  EXPECT_EQ(script.substr(0, 25), "if(window.__mvlEmitPart){");
  EXPECT_EQ(script.substr(script.size() - 3), ");}");
  const std::size_t start = from + call.size();
  auto parsed = json::parse("[" + script.substr(start, script.size() - 3 - start) + "]");
  EXPECT_TRUE(parsed) << script;
  return parsed ? *parsed : json::Value::array();
}

TEST(EventOutbox, SendsALargeJsonEventInPartsOfItsOwn) {
  // Parts of at most 8 bytes, never cut inside "ż" (two bytes) or "€" (three).
  EventOutbox outbox(512, 512, 8);
  const std::string payload = R"({"t":"abżż€€\"x"})";
  outbox.push(value("before", "1"));
  outbox.push({"line:r", payload, false, std::string("editor")});
  outbox.push(value("after", "2"));
  outbox.push(bytes("o", "a"));

  auto first = outbox.next_script();
  ASSERT_TRUE(first);
  EXPECT_EQ(as_read(*first), script_of(R"(window.__mvlEmit("before",1);)"));
  std::string joined;
  std::vector<std::size_t> sizes;
  for (std::size_t index = 0;; ++index) {
    EXPECT_FALSE(outbox.next_script());  // one at a time
    outbox.script_done();
    auto script = outbox.next_script();
    ASSERT_TRUE(script);
    const json::Value part = part_of(as_read(*script));
    ASSERT_EQ(part.size(), 5u) << script->body;
    EXPECT_EQ(part[0], "line:r");
    EXPECT_EQ(part[1], index);
    EXPECT_EQ(part[4], "editor");
    const std::string piece = part[3].get<std::string>();
    EXPECT_TRUE(json::is_valid_utf8(piece)) << index;
    EXPECT_LE(piece.size(), 8u);
    sizes.push_back(piece.size());
    joined += piece;
    if (part[2] == true) break;
    ASSERT_LT(index, 10u);
  }
  EXPECT_EQ(joined, payload);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 7, 8}));  // `{"t":"ab`, `żż€`, `€\"x"}`
  outbox.script_done();
  auto rest = outbox.next_script();
  ASSERT_TRUE(rest);
  EXPECT_EQ(as_read(*rest),
            script_of(R"(window.__mvlEmit("after",2);window.__mvlEmitBytes("o","YQ==");)"));

  // At the size of a part it goes whole; cleared halfway, nothing is left.
  EventOutbox small(512, 512, 8);
  small.push(value("e", "12345678"));
  auto whole = small.next_script();
  ASSERT_TRUE(whole);
  EXPECT_EQ(as_read(*whole), script_of(R"(window.__mvlEmit("e",12345678);)"));
  small.script_done();
  small.push(value("e", "123456789"));
  ASSERT_TRUE(small.next_script());
  small.clear();
  EXPECT_FALSE(small.next_script());
}

}  // namespace
