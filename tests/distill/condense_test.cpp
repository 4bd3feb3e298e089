/*
 * Checks how transcript lines, one JSON object each, are condensed into an excerpt for a reader,
 * and checks the text helpers used along the way. Most tests build lines in memory or load
 * fixtures, pass them to condense_transcript, and compare the excerpt, where U marks user text, A
 * assistant text, T tool calls and S knowledge results. Some also check the count of user messages
 * and the deliverable paths. The remaining tests call clip_text, char_prefix, json_text and
 * extract_json_object directly. No state is shared between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/codex.h"
#include "core/unicode.h"
#include "distill/condense.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

// json::quote adds the quotes and escapes, so a text with line breaks or markup still makes one
// valid JSON line.
std::string user_line(const std::string& text) {
  return R"({"type":"user","message":{"role":"user","content":)" + json::quote(text) + "}}";
}

// Mixes lines that count with lines that must leave no trace in the excerpt: blank, not JSON,
// command echoes, tool results and a side chain. The text "hidden" is dropped because a
// tool_result sits in the same message. The three tool calls show the fallbacks: a call without a
// name is written as "tool", a pattern that is a number is passed over in favour of the url, and
// an empty input leaves the bare name.
TEST(CondenseTranscript, LinesOfEachKind) {
  const std::vector<std::string> lines = {
      "",
      "not json",
      user_line("  Zrób   raport\n o sklepie "),
      user_line("<command-name>/clear</command-name>"),
      user_line("<local-command-stdout>x</local-command-stdout>"),
      R"({"type":"user","toolUseResult":{},"message":{"content":"plain result"}})",
      R"({"type":"user","message":{"content":[{"type":"text","text":"hidden"},{"type":"tool_result","tool_use_id":"x","content":"ok"}]}})",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":" Gotowe. "},{"type":"tool_use","id":"t1","input":{"command":"ls -la  deliverables/raport.pdf"}},{"type":"tool_use","name":"Read","input":{"pattern":7,"url":"https://x"}},{"type":"tool_use","name":"Noarg","input":{}}]}})",
      R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"side deliverables/side.md"}]}})",
      R"({"type":"system","message":{"content":"deliverables/a/b.txt, deliverables/a/b.txt again"}})",
  };
  const CondensedTranscript c = condense_transcript(lines);
  EXPECT_EQ(c.excerpt,
            "U: Zrób raport o sklepie\n"
            "A: Gotowe.\n"
            "T: tool ls -la deliverables/raport.pdf\n"
            "T: Read https://x\n"
            "T: Noarg");
  EXPECT_EQ(c.user_messages, 1u);
  // Paths are kept once, in order of first appearance. They come from tool inputs and from system
  // lines that add nothing to the excerpt, but not from the side chain, so side.md is missing.
  EXPECT_EQ(c.deliverable_paths,
            (std::vector<std::string>{"deliverables/raport.pdf", "deliverables/a/b.txt"}));
  EXPECT_EQ(condense_transcript({}).excerpt, "");
}

// The lines of a transcript fixture (the last may lack its line end).
std::vector<std::string> fixture_lines(const std::string& name) {
  const std::string text =
      test::read_file(std::filesystem::path(MVL_FIXTURES_DIR) / "transcripts" / name);
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    // Without a further line end, find gives npos and min turns that into the text size. For
    // "a\nb" the second pass takes "b", sets from to 4, past the size of 3, and the loop ends. A
    // final line end therefore adds no empty line.
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Transcripts in the shapes the agents write: only what the user typed and
// what the agent answered reaches the excerpt.
TEST(CondenseTranscript, RealTranscriptShapes) {
  const CondensedTranscript claude =
      condense_transcript(fixture_lines("public/claude-session.jsonl"));
  EXPECT_EQ(claude.excerpt,
            "U: Fix the failing test in the parser.\n"
            "A: The test feeds a trailing comma; I will read the parser.\n"
            "T: Read src/parser.c\n"
            "T: Task\n"
            "A: Fixed: the parser now accepts a trailing comma.\n"
            "U: Thanks, commit it.");
  EXPECT_EQ(claude.user_messages, 2u);

  // A subagent's transcript has the same line format, yet its prompts were not typed by the user,
  // so nothing is kept or counted.
  const CondensedTranscript subagent =
      condense_transcript(fixture_lines("public/claude-subagent.jsonl"));
  EXPECT_EQ(subagent.excerpt, "");
  EXPECT_EQ(subagent.user_messages, 0u);

  // Codex lines take two steps: read_codex_transcript turns a line into the common shape or gives
  // nothing, and the lines that remain are condensed like the others.
  std::vector<std::string> converted;
  for (const std::string& line : fixture_lines("codex/rollout-public.jsonl"))
    if (std::optional<std::string> c = read_codex_transcript(line)) converted.push_back(*c);
  const CondensedTranscript codex = condense_transcript(converted);
  EXPECT_EQ(codex.excerpt,
            "U: Why does the release build fail?\n"
            "T: shell\n"
            "A: The release build needs zlib: install zlib1g-dev.\n"
            "U: Thanks.");
  EXPECT_EQ(codex.user_messages, 2u);
}

// Reminder blocks are cut out before a message is judged. A message with nothing left adds no line
// and is not counted, while text around a block survives with its blanks collapsed. An unclosed
// reminder takes the rest of the text with it, but a lone closing tag is ordinary text. The
// content is spliced in as raw JSON, so a case can be a string or a list of blocks.
TEST(CondenseTranscript, SystemRemindersAreNotTheUsersWords) {
  struct Case {
    std::string content;  // JSON
    std::string excerpt;
  };
  const Case cases[] = {
      {R"("<system-reminder>only this</system-reminder>")", ""},
      {R"("  <system-reminder>a</system-reminder>\n<system-reminder>b</system-reminder> ")", ""},
      {R"("Before <system-reminder>x</system-reminder>after")", "U: Before after"},
      {R"("Typed <system-reminder>never closed")", "U: Typed"},
      {R"([{"type":"text","text":"<system-reminder>r</system-reminder>"},{"type":"text","text":"Go"}])",
       "U: Go"},
      {R"("a </system-reminder> stays")", "U: a </system-reminder> stays"},
  };
  for (const Case& c : cases) {
    const std::string line =
        R"({"type":"user","message":{"role":"user","content":)" + c.content + "}}";
    const CondensedTranscript got = condense_transcript({line});
    EXPECT_EQ(got.excerpt, c.excerpt) << c.content;
    EXPECT_EQ(got.user_messages, c.excerpt.empty() ? 0u : 1u) << c.content;
  }
}

// A path starts at "deliverables/" even inside a longer path, and needs a file extension. An
// extension of six characters is accepted, while one of eight or one with a hyphen is not. A full
// stop or slash after the extension is left off. The text sits in a "note" field, which shows that
// paths are found outside the message content too.
TEST(CondenseTranscript, DeliverablePathRules) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"see C:/x/deliverables/plan-v2.docx.", {"deliverables/plan-v2.docx"}},
      {"deliverables/noext and deliverables/x.toolong7", {}},
      {"deliverables/x.m-d deliverables/x.ok6789", {"deliverables/x.ok6789"}},
      {"deliverables/zażółć/notatka.md/", {"deliverables/zażółć/notatka.md"}},
      {"deliverables/\"q.md", {}},
  };
  for (const Case& c : cases) {
    const std::string line = R"({"type":"system","note":)" + json::quote(c.text) + "}";
    EXPECT_EQ(condense_transcript({line}).deliverable_paths, c.paths) << c.text;
  }
}

// Results are tied to their call by tool_use_id: those of k1 are shown, while those of o1, a call
// to another tool, are not, nor is one marked as an error. The limit of twelve holds for each
// result, not for the transcript: the first gives k0 to k11 out of 15, and the second still adds
// c9, making 13 lines. Its k0 is skipped as already shown.
TEST(CondenseTranscript, KnowledgeResultsShownOncePerIdAndAtMostTwelve) {
  std::string items;
  for (int i = 0; i < 15; ++i) {
    if (i > 0) items += ",";
    // The blanks around the id must be trimmed, or " k0 " would not match the k0 of the later
    // result.
    items += R"({"knowledge_id":" k)" + std::to_string(i) + R"( ","statement":"fakt )" +
             std::to_string(i) + "\"}";
  }
  // This JSON travels as text inside the outer JSON line, so it is quoted again below and has to
  // be parsed a second time.
  const std::string payload = "{\"results\":[" + items + "]}";
  const std::vector<std::string> lines = {
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"k1","name":"mcp__mervoline__search","input":{"query":"sklep"}},{"type":"tool_use","id":"o1","name":"Other","input":{}}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"k1","content":)" +
          json::quote(payload) + "}]}}",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"k1","content":[{"type":"text","text":"{\"cards\":[{\"card_id\":\"k0\",\"title\":\"again\"},{\"card_id\":\"c9\",\"title\":\"nowa\"}]}"}]}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"k1","is_error":true,"content":"{\"results\":[{\"knowledge_id\":\"e\",\"title\":\"x\"}]}"}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"o1","content":"{\"results\":[{\"knowledge_id\":\"o\",\"title\":\"x\"}]}"}]}})",
  };
  const CondensedTranscript c = condense_transcript(lines);
  std::string expected = "T: mcp__mervoline__search sklep\nT: Other";
  for (int i = 0; i < 12; ++i)
    expected += "\nS: [k" + std::to_string(i) + "] fakt " + std::to_string(i);
  expected += "\nS: [c9] nowa";
  EXPECT_EQ(c.excerpt, expected);
}

TEST(CondenseTranscript, LongExcerptKeepsHeadMarkerAndTail) {
  // 34 messages of 2,000 characters and one of 1,861 ("ż" is two bytes):
  // an excerpt of exactly 70,000 characters.
  auto message = [](std::size_t chars, int seed) {
    std::string m;
    for (std::size_t i = 0; i < chars; ++i)
      m += ((i + static_cast<std::size_t>(seed)) % 7 == 0) ? "ż" : "a";
    return m;
  };
  // The sum, with "U: " before each message: 34 × 2,003 = 68,102, then 1,864 for the last and 34
  // line ends, which makes 70,000.
  std::vector<std::string> lines;
  std::string full;
  for (int i = 0; i < 35; ++i) {
    const std::string m = message(i < 34 ? 2000 : 1861, i);
    lines.push_back(user_line(m));
    if (i > 0) full += '\n';
    full += "U: " + m;
  }
  ASSERT_EQ(unicode::char_count(full), 70000u);
  const CondensedTranscript c = condense_transcript(lines);
  // The first 40,000 and the last 20,000 characters stay, and the 20 of the marker come on top,
  // hence 60,020 below. substr counts bytes, so the character position 50,000 has to be converted
  // first.
  const std::string expected = std::string(char_prefix(full, 40000)) +
                               std::string(kExcerptCutMarker) +
                               full.substr(unicode::byte_offset_of_char(full, 50000));
  EXPECT_EQ(c.excerpt, expected);
  EXPECT_EQ(unicode::char_count(c.excerpt), 60020u);
  EXPECT_EQ(c.user_messages, 35u);

  // Exactly 60,000 characters stay whole.
  lines.resize(29);
  // Here 29 × 2,003 = 58,087, then 1,884 and 29 line ends make 60,000, the longest excerpt that is
  // not cut.
  lines.push_back(user_line(message(1881, 3)));
  const CondensedTranscript d = condense_transcript(lines);
  EXPECT_EQ(unicode::char_count(d.excerpt), 60000u);
  EXPECT_EQ(d.excerpt.find(kExcerptCutMarker), std::string::npos);
}

// Blanks are collapsed before the length is measured: the first case has 13 characters, above its
// limit of 10, but collapses to five and is not cut. The no-break space counts as a blank. The
// ellipsis is added beyond the limit, so a cut text has n + 1 characters. Lengths are in
// characters, never bytes, so "ż" is not split.
TEST(ClipText, CollapsesAndCutsByCharacters) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"  a \t b\u00a0\n c  ", 10, "a b c"},
      {"zażółć gęślą", 6, "zażółć…"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"ab cd", 2, "ab…"},
      {"", 5, ""},
      {std::string(600, 'y'), 500, std::string(500, 'y') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_text(c.in, c.n), c.out) << c.in;
  EXPECT_EQ(char_prefix("żółw", 2), "żó");
  EXPECT_EQ(char_prefix("ab", 5), "ab");
}

// Text blocks are joined by an empty line. Blocks of another type or without a text are skipped
// and leave no extra gap, and a value that is neither text nor list gives an empty string.
TEST(JsonText, TextsAndLists) {
  EXPECT_EQ(json_text(json::Value("raw")), "raw");
  EXPECT_EQ(
      json_text(json::Value::parse(
          R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text"},{"type":"text","text":"b"}])")),
      "a\n\nb");
  EXPECT_EQ(json_text(json::Value(5)), "");
  EXPECT_EQ(json_text(nullptr), "");
}

// The object runs from the first opening brace to the one that balances it, and braces inside
// strings, even after an escaped quote, do not count. There is no second try: in the "bad" case
// the outer brace stays open, so the complete inner object is not returned. The result is cut out
// by braces alone and need not be valid JSON, as the last case shows.
TEST(ExtractJsonObject, EdgeCases) {
  struct Case {
    std::string reply;
    std::string object;  // empty: malformed
  };
  const Case cases[] = {
      {R"(Oto raport: {"title":"a {b} c","body":"x"} Dziękuję.)",
       R"({"title":"a {b} c","body":"x"})"},
      {R"({"t":"q\"}","u":1} tail)", R"({"t":"q\"}","u":1})"},
      {"no brace at all", ""},
      {R"({"open": [1, 2)", ""},
      {R"({"bad": "x" {"good": 1})", ""},
      {"```json\n{\"a\":[\"]\"]}\n```", "{\"a\":[\"]\"]}"},
      {R"(x {"a":{"b":{}},"c":[{}]} {"second":1})", R"({"a":{"b":{}},"c":[{}]})"},
      {R"({"a":[}]})", R"({"a":[})"},  // square brackets are not counted
  };
  for (const Case& c : cases) {
    Result<std::string_view> got = extract_json_object(c.reply);
    if (c.object.empty()) {
      ASSERT_FALSE(got.ok()) << c.reply;
      EXPECT_EQ(got.error(), "agent_reply_malformed");
    } else {
      ASSERT_TRUE(got.ok()) << c.reply;
      EXPECT_EQ(*got, c.object);
    }
  }
}

}  // namespace
}  // namespace mvl
