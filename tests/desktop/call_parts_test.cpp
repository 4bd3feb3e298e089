// The calls a page sends in parts: read from their messages, joined in
// order into the whole call, and refused when their sequence is broken.
#include "desktop/call_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/bridge_envelope.h"

using namespace mvl;

namespace {

BridgePart part(std::string call, std::size_t index, bool last, std::string text) {
  return {std::move(call), index, last, std::move(text)};
}

TEST(CallParts, ReadsAPartFromItsMessage) {
  auto read = parse_bridge_call(
      R"({"cmd":"editor_chat_write","part":{"call":"c-1","index":2,"last":true},"text":"\"}"})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->cmd, "editor_chat_write");
  ASSERT_TRUE(read->part);
  EXPECT_EQ(read->part->call, "c-1");
  EXPECT_EQ(read->part->index, 2u);
  EXPECT_TRUE(read->part->last);
  // The text is a slice of the arguments' JSON and need not be valid alone; here it is a quote and
  // a closing brace.
  EXPECT_EQ(read->part->text, "\"}");
  // The arguments stay empty until the parts are joined.
  EXPECT_TRUE(read->args.empty());
  EXPECT_FALSE(parse_bridge_call(R"({"cmd":"a","args":{}})")->part);

  const std::string malformed = "malformed call: a part needs {call, index, last} and its text";
  // Each message breaks one rule. The id must be a non-empty string, the index a whole number from
  // 0, last a real boolean and the text a string. A part and args can't come together, since the
  // text already carries the arguments.
  for (const char* message : {
           R"({"cmd":"a","part":{"index":0,"last":true},"text":"{}"})",
           R"({"cmd":"a","part":{"call":"","index":0,"last":true},"text":"{}"})",
           R"({"cmd":"a","part":{"call":"c","index":-1,"last":true},"text":"{}"})",
           R"({"cmd":"a","part":{"call":"c","index":0.5,"last":true},"text":"{}"})",
           R"({"cmd":"a","part":{"call":"c","index":0,"last":1},"text":"{}"})",
           R"({"cmd":"a","part":{"call":"c","index":0,"last":true}})",
           R"({"cmd":"a","part":{"call":"c","index":0,"last":true},"text":{}})",
           R"({"cmd":"a","part":{"call":"c","index":0,"last":true},"text":"{}","args":{}})",
           R"({"cmd":"a","part":"c","text":"{}"})",
       }) {
    auto refused = parse_bridge_call(message);
    ASSERT_FALSE(refused.ok()) << message;
    EXPECT_EQ(refused.error(), malformed) << message;
  }
  // An id of 65 characters is too long, which bounds what a page can make the program keep per
  // call.
  auto long_id = parse_bridge_call(R"({"cmd":"a","part":{"call":")" + std::string(65, 'x') +
                                   R"(","index":0,"last":true},"text":"{}"})");
  EXPECT_FALSE(long_id.ok());
}

TEST(CallParts, JoinsThePartsOfEachCallInOrder) {
  CallParts parts;
  // The slices are cut by bytes. The first is {"path":" and stops inside a string, so nothing can
  // be parsed before the last part has come.
  const std::string args = R"({"path":"a/b.md","content":"{\n  \"messages\": [\"żółw 🐢\"]\n}"})";
  // Two calls at once, their parts crossing.
  auto a0 = parts.add("editor_chat_write", part("a", 0, false, args.substr(0, 9)));
  auto b0 = parts.add("editor_chat_read", part("b", 0, false, R"({"pa)"));
  auto a1 = parts.add("editor_chat_write", part("a", 1, false, args.substr(9, 20)));
  auto b1 = parts.add("editor_chat_read", part("b", 1, true, R"(th":"x"})"));
  auto a2 = parts.add("editor_chat_write", part("a", 2, true, args.substr(29)));
  // A part that is accepted but not the last gives success with an empty optional, which differs
  // from a refusal.
  for (auto* waiting : {&a0, &b0, &a1}) {
    ASSERT_TRUE(waiting->ok()) << waiting->error();
    EXPECT_FALSE(waiting->value());
  }
  // Call "b" completes while "a" is still open, so the parts are kept apart by their call id, not
  // by arrival.
  ASSERT_TRUE(b1.ok() && b1->has_value());
  EXPECT_EQ((*b1)->cmd, "editor_chat_read");
  EXPECT_EQ(json::dump_compact((*b1)->args), R"({"path":"x"})");
  ASSERT_TRUE(a2.ok() && a2->has_value()) << a2.error();
  EXPECT_EQ((*a2)->cmd, "editor_chat_write");
  // The joined call carries no part any more and looks like one that was sent whole.
  EXPECT_FALSE((*a2)->part);
  EXPECT_EQ((*a2)->args, *json::parse(args));
  // A completed call gives up its place at once.
  EXPECT_EQ(parts.joining(), 0u);

  // One part alone is a whole call.
  auto whole = parts.add("x", part("c", 0, true, "{}"));
  ASSERT_TRUE(whole.ok() && whole->has_value());
  EXPECT_TRUE((*whole)->args.is_object());
}

TEST(CallParts, RefusesABrokenSequenceAndDropsWhatWasJoined) {
  struct Step {
    const char* cmd;
    std::size_t index;
    bool last;
    const char* text;
  };
  struct Case {
    std::vector<Step> steps;  // the last is refused
    const char* error;
  };
  // Parts must follow each other without gap or repeat, under the command name of part 0. In the
  // last case {"a":"0123 is 10 bytes and 456"} is 5, so 15 passes the limit of 14; the message
  // counts whole MiB, hence "0 MiB".
  const Case cases[] = {
      {{{"w", 1, true, "{}"}}, "broken call in parts: part 1 of `w` came without the first"},
      {{{"w", 0, false, "{"}, {"w", 2, true, "}"}},
       "broken call in parts: part 2 of `w` came after part 0"},
      {{{"w", 0, false, "{"}, {"w", 1, false, "\"a\":1"}, {"w", 1, true, "}"}},
       "broken call in parts: part 1 of `w` came after part 1"},
      {{{"w", 0, false, "{"}, {"get_token", 1, true, "}"}},
       "broken call in parts: a part of `get_token` came for a call of `w`"},
      {{{"w", 0, false, "{\"a\":"}, {"w", 1, true, "}"}},
       "malformed call: the parts of `w` are no JSON object"},
      {{{"w", 0, true, "[1]"}}, "malformed call: the parts of `w` are no JSON object"},
      {{{"w", 0, false, "{\"a\":\"0123"}, {"w", 1, true, "456\"}"}},
       "call too large: the arguments of `w` pass 0 MiB"},
  };
  for (const Case& c : cases) {
    CallParts parts(14);  // arguments of at most 14 bytes
    // Starts as an empty success, just to have something to assign to. Each step overwrites it, so
    // only the outcome of the last step is checked.
    Result<std::optional<BridgeCall>> result = std::optional<BridgeCall>{};
    for (const Step& step : c.steps) {
      result = parts.add(step.cmd, part("c", step.index, step.last, step.text));
    }
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error(), c.error);
    // One broken part drops the whole call. The next index under the same id is then refused too,
    // because there is no first part left to follow.
    EXPECT_EQ(parts.joining(), 0u) << c.error;
    // What comes after the broken part belongs to no call.
    EXPECT_FALSE(parts.add("w", part("c", c.steps.back().index + 1, true, "}")).ok()) << c.error;
  }
}

TEST(CallParts, StartsAnIdAfreshAndKeepsFewCallsAtOnce) {
  CallParts parts;
  ASSERT_TRUE(parts.add("w", part("a", 0, false, "{\"x\":")).ok());
  // Part 0 again: the call starts anew (a page loaded again).
  ASSERT_TRUE(parts.add("w", part("a", 0, false, "{\"y\":")).ok());
  // Only the second start counts: {"y": and 2} give {"y":2}. Had the new part been appended to the
  // old text, the result would be no JSON.
  auto again = parts.add("w", part("a", 1, true, "2}"));
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ(json::dump_compact((*again)->args), R"({"y":2})");

  // Calls left behind are dropped, the oldest first.
  for (int i = 0; i <= static_cast<int>(kMaxCallsInParts); ++i) {
    // The loop runs once more than the limit, so starting the last call pushes out "left-0".
    ASSERT_TRUE(parts.add("w", part("left-" + std::to_string(i), 0, false, "{")).ok());
  }
  EXPECT_EQ(parts.joining(), kMaxCallsInParts);
  // With its first part gone, "left-0" can't be finished, while "left-1" still holds "{" and
  // completes to an empty object.
  EXPECT_FALSE(parts.add("w", part("left-0", 1, true, "}")).ok());
  EXPECT_TRUE(parts.add("w", part("left-1", 1, true, "}")).ok());
  // Drops the calls that are still open, without waiting for their last parts.
  parts.clear();
  EXPECT_EQ(parts.joining(), 0u);
}

}  // namespace
