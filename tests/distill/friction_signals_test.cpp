/*
 * Checks how classify_tool_errors turns transcript lines into friction signals. The helpers build
 * a tool call, a failed result or a user message as a JSON line, and a test passes a list of them
 * and compares category, tool, description and evidence. The id shared by a call and its result
 * lets a signal name its tool, so the order of the lines matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "distill/friction_signals.h"

namespace mvl {
namespace {

std::string tool_use(const std::string& id, const std::string& name) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + id +
         R"(","name":")" + name + R"(","input":{}}]}})";
}
// Has no line end, as the classifier takes lines that are already split.
std::string failed(const std::string& id, const std::string& text) {
  return R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","is_error":true,"content":)" + json::quote(text) + "}]}}";
}
std::string typed(const std::string& content_json) {
  return R"({"type":"user","message":{"content":)" + content_json + "}}";
}

TEST(FrictionSignals, CategoryOfErrorTexts) {
  struct Case {
    std::string text, category;
  };
  // File errors fall into two categories: "no such file or directory" is tooling, "does not exist"
  // is context. Numbers match inside longer ones, so 1403 counts as a 403.
  const Case cases[] = {
      {"Permission denied", "access"},
      {"User rejected tool use", "permissions"},
      {"bash: foo: command not found", "tooling"},
      {"ENOENT: no such file or directory", "tooling"},
      {"File does not exist.", "context"},
      {"status 401", "access"},
      {"error at line 1403", "access"},
      {"Something went wrong", "other"},
  };
  for (const Case& c : cases) {
    const std::vector<FrictionSignal> s =
        classify_tool_errors({tool_use("t1", "Bash"), failed("t1", c.text)});
    ASSERT_EQ(s.size(), 1u) << c.text;
    EXPECT_EQ(s[0].category, c.category) << c.text;
    EXPECT_EQ(s[0].tool, std::optional<std::string>("Bash"));
    EXPECT_EQ(s[0].description, "Narzędzie Bash zwróciło błąd");
    EXPECT_EQ(s[0].evidence, c.text);
  }
}

TEST(FrictionSignals, InterruptionsAndWhatIsPassedOver) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> categories;
  };
  const std::string interrupt = typed(json::quote("[Request interrupted by user]"));
  // Repeated interruptions or equal failures give one signal. An interruption must be the user's
  // own message: beside a tool result, or in a system line, it does not count. An error needs a
  // text that is not blank and the boolean true, not the string "true".
  const Case cases[] = {
      {"three interruptions give one",
       {interrupt, interrupt,
        typed(R"([{"type":"text","text":"  [Request interrupted by user for tool use]"}])")},
       {"ux"}},
      {"a result beside the text block",
       {typed(
           R"([{"type":"tool_result","tool_use_id":"x","content":"ok"},{"type":"text","text":"[Request interrupted by user]"}])")},
       {}},
      {"empty, null and blank errors",
       {failed("a", ""), failed("b", "  \n "),
        typed(R"([{"type":"tool_result","is_error":true,"content":null}])")},
       {}},
      {"is_error not the boolean",
       {typed(R"([{"type":"tool_result","is_error":"true","content":"boom"}])")},
       {}},
      {"not JSON and other types",
       {"", "garbage", R"({"type":"system","message":{"content":"[Request interrupted"}})",
        R"({"type":"summary","message":{"content":[{"type":"tool_result","is_error":true,"content":"x"}]}})"},
       {}},
      {"same failure twice gives one",
       {failed("a", "Timeout"), failed("a", "Timeout")},
       {"tooling"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const FrictionSignal& s : classify_tool_errors(c.lines)) got.push_back(s.category);
    EXPECT_EQ(got, c.categories) << c.name;
  }
}

TEST(FrictionSignals, ToolNamesAndEvidence) {
  // The map is filled by assistant lines seen before the result, per call.
  const std::vector<FrictionSignal> late =
      classify_tool_errors({failed("t9", "boom"), tool_use("t9", "Edit")});
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].tool, std::nullopt);
  EXPECT_EQ(late[0].description, "Narzędzie zwróciło błąd");
  EXPECT_EQ(classify_tool_errors({failed("t9", "boom")})[0].tool, std::nullopt);

  const std::string long_text(500, 'e');
  // Evidence is cut to 300 characters before the category is chosen, so the two always rest on the
  // same text.
  const std::vector<FrictionSignal> clipped =
      classify_tool_errors({failed("t", long_text + " not found")});
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].evidence, std::string(300, 'e') + "…");
  EXPECT_EQ(clipped[0].category, "other");  // the keyword lies past the cut

  // Text content blocks of a result are its evidence; escapes are read.
  const std::vector<FrictionSignal> blocks = classify_tool_errors({typed(
      R"([{"type":"tool_result","is_error":true,"content":[{"type":"text","text":"Brak pliku"},{"type":"text","text":"\u006eie istnieje"}]}])")});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].evidence, "Brak pliku nie istnieje");
  EXPECT_EQ(blocks[0].category, "context");
}

}  // namespace
}  // namespace mvl
