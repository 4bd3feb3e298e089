// The judgement screening of the digest, with a scripted judge.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "core/unicode.h"
#include "curation/kwel_screening.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Stands in for the real judge: it replies with whatever answer holds at the time of the call and
// records each question. An empty answer plays a judge that gives no decision.
struct Judge {
  std::optional<KwelDecision> answer;
  std::vector<std::pair<std::string, json::Value>> asked;
};

JudgeContext context_with(Judge& judge, std::vector<ContextItem> items = {}) {
  JudgeContext context;
  context.items = std::move(items);
  // The judge is captured by reference, so a test can change the answer after building the
  // context. The Judge object must therefore outlive the context and its copies.
  context.judge = [&judge](std::string_view kind, const json::Value& input) {
    judge.asked.emplace_back(std::string(kind), input);
    return judge.answer;
  };
  return context;
}

KwelDecision decision(std::string_view kind, std::string_view result, double confidence) {
  return KwelDecision{std::string(kind), json::parse(result).value(), confidence, "d"};
}

Fact fact(std::string statement, double importance = 1, std::string quote = "") {
  Fact f;
  f.statement = std::move(statement);
  f.importance = importance;
  f.quote = std::move(quote);
  f.sid = "s1";
  f.kind = "fact";
  return f;
}

TEST(KwelScreening, TruncateChars) {
  // White space is collapsed before the length is measured: 14 characters shrink to 8, which fit
  // in 10, so no ellipsis is added.
  EXPECT_EQ(truncate_chars("ab  \n cd\n\n  ef", 10), "ab cd ef");
  // The ellipsis counts towards the limit, leaving 9 characters of text. The ninth is a space here
  // and is trimmed, so the result has 9 characters in total, against 10 in the next case.
  EXPECT_EQ(truncate_chars("abcdefgh ijk", 10), "abcdefgh…");
  EXPECT_EQ(truncate_chars("abcdefghijkl", 10), "abcdefghi…");
}

TEST(KwelScreening, SessionWorth) {
  Judge judge;
  const JudgeContext context = context_with(judge);
  struct Case {
    std::string result;
    double confidence;
    bool left_out;
  };
  // A session is left out when its worth is below 0.3 and the confidence is at least 0.7. Each
  // later row breaks one condition, and a worth sent as a string does not count as a number.
  // Whatever is in doubt is kept.
  const std::vector<Case> cases = {{R"({"worth":0.29})", 0.7, true},
                                   {R"({"worth":0.3})", 0.7, false},
                                   {R"({"worth":0.29})", 0.69, false},
                                   {R"({"worth":"0.1"})", 0.9, false}};
  for (const Case& c : cases) {
    judge.answer = decision("session_worth", c.result, c.confidence);
    EXPECT_EQ(kwel_session_worth(context, "U: hello\nnoise\nA: hi"), c.left_out)
        << c.result << c.confidence;
  }
  // Lines starting with "U:" or "A:" form the excerpt; the noise line between them is not sent.
  EXPECT_EQ(judge.asked.back().second, json::parse(R"({"excerpt":"U: hello\nA: hi"})").value());
  judge.answer.reset();
  EXPECT_FALSE(kwel_session_worth(context, "U: hello"));
  // No dialogue: kept, nothing asked.
  judge.asked.clear();
  EXPECT_FALSE(kwel_session_worth(context, "just notes\nmore"));
  EXPECT_TRUE(judge.asked.empty());
  // 5000 characters of dialogue go as exactly 4000: 2663, marker, 1332.
  std::string session;
  while (unicode::char_count(session) < 5000) session += "U: ąbc\n";
  // Each line has 7 characters, so the loop stops after 715 lines, at 5005. Dropping the last
  // newline makes the session equal to the dialogue lines joined together, which the offset check
  // below relies on.
  session.resize(session.rfind('\n'));
  std::string joined = session;
  kwel_session_worth(context, session);
  const std::string excerpt = judge.asked.back().second["excerpt"].get<std::string>();
  EXPECT_EQ(unicode::char_count(excerpt), 4000u);
  // The marker has 5 characters, leaving 3995; two thirds of that, rounded down, is 2663 for the
  // head and 1332 for the tail. find() returns a byte offset, so it is compared with the byte size
  // of the head: ą takes two bytes, which makes 2663 characters 3043 bytes.
  EXPECT_EQ(excerpt.find("\n[…]\n"), take_chars(joined, 2663).size());
}

// The fixed title is not blank, so the optional holds an item whatever the text is, and it can be
// dereferenced directly.
ContextItem company(std::string id, std::string text) { return *company_card_item(id, "T", text); }

TEST(KwelScreening, FactFilterVerdictsAndSorting) {
  Judge judge;
  std::vector<ContextItem> items;
  // The fields go by position: id, full text, short text, words and scope. The words are written
  // by hand and must fit the text, as nothing here derives them.
  items.push_back(ContextItem{"knowledge/a.md",
                              "deploy pipeline staging",
                              "deploy",
                              {"deploy", "pipeline", "staging"},
                              "project"});
  items.push_back(company("c1", "deploy pipeline production"));
  const JudgeContext context = context_with(judge, items);

  // A confident judgement that the fact is poorly supported removes it, although it would be
  // durable.
  judge.answer = decision("fact_filter", R"({"supported":0.2,"durable":0.9})", 0.9);
  EXPECT_TRUE(kwel_fact_filter(context, {fact("deploy pipeline rules")}).empty());

  // Without "durable" the answer is incomplete and gives no verdict. The low support is then
  // ignored too, and the fact stays.
  judge.answer = decision("fact_filter", R"({"supported":0.2})", 0.9);
  auto kept = kwel_fact_filter(context, {fact("deploy pipeline rules")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].kwel.has_value());

  judge.answer = decision("fact_filter",
                          R"({"supported":0.9,"durable":0.8,"duplicateOf":"knowledge/a.md"})", 0.9);
  kept = kwel_fact_filter(context, {fact("deploy pipeline rules")});
  ASSERT_TRUE(kept[0].kwel);
  // The judge names just the id; the scope is taken from the context item with that id.
  EXPECT_EQ(kept[0].kwel->duplicate_scope, "project");
  // This reference points into the asked vector. The next filter call appends to that vector and
  // may move its elements, so the reference must not be used after that.
  const json::Value& sent = judge.asked.back().second;
  EXPECT_EQ(sent["cards"].size(), 2u);
  EXPECT_EQ(sent["quote"], "");

  judge.answer =
      decision("fact_filter", R"({"supported":0.9,"durable":0.8,"duplicateOf":"zz"})", 0.9);
  // An id that matches no card is discarded, but the rest of the verdict stays, so kwel is still
  // set.
  kept = kwel_fact_filter(context, {fact("deploy pipeline rules")});
  EXPECT_FALSE(kept[0].kwel->duplicate_of.has_value());

  // Short-lived facts go last whatever their importance; the rest by
  // importance. A new pass replaces an earlier verdict.
  JudgeContext by_fact = context;
  // Replacing the judge on a copy leaves the first context as it was. This one answers for a
  // single fact and gives no decision on the others.
  by_fact.judge = [](std::string_view, const json::Value& input) -> std::optional<KwelDecision> {
    if (input["fact"] == "deploy pipeline a")
      return decision("fact_filter", R"({"supported":0.9,"durable":0.1})", 0.9);
    return std::nullopt;
  };
  Fact judged_before = fact("other b", 1);
  // The old durability of 0.1 would mark this fact as short-lived. With no new answer the verdict
  // must be cleared, or the fact would lose its place among the ordinary ones.
  judged_before.kwel = FactVerdict{0.9, 0.1, std::nullopt, std::nullopt, 0.9, "old"};
  kept =
      kwel_fact_filter(by_fact, {fact("deploy pipeline a", 9), judged_before, fact("other c", 5)});
  ASSERT_EQ(kept.size(), 3u);
  // The importances are 9, 1 and 5. The 9 goes last for its durability of 0.1, which leaves 5
  // before 1.
  EXPECT_EQ(kept[0].statement, "other c");
  EXPECT_EQ(kept[1].statement, "other b");
  EXPECT_FALSE(kept[1].kwel.has_value());
  EXPECT_EQ(kept[2].statement, "deploy pipeline a");
}

TEST(KwelScreening, Corrections) {
  Judge judge;
  std::vector<ContextItem> items;
  items.push_back(ContextItem{
      "knowledge/a.md", "deploy pipeline", "deploy", {"deploy", "pipeline"}, "project"});
  for (const char* id : {"c1", "c2", "c3", "c4"})
    items.push_back(company(id, "deploy pipeline production"));
  const JudgeContext context = context_with(judge, items);
  // Corrections are accepted on their own confidence, so the overall 0.5 does not stop them. The
  // project note is passed over because it is not a company card, and c2 falls short at 0.6.
  judge.answer = decision("fact_filter",
                          R"({"supported":0.8,"durable":0.8,"contradicts":[
                              {"id":"c1","confidence":0.95},{"id":"knowledge/a.md","confidence":0.95},
                              {"id":"c2","confidence":0.6},{"id":"c3","confidence":0.9},{"id":"c4","confidence":0.9}]})",
                          0.5);
  Fact f = fact("deploy pipeline rules");
  // An id already on the fact stays first and uses one of the three places, so c1 and c3 fit and
  // c4 does not.
  f.corrects = {"c9"};
  const auto kept = kwel_fact_filter(context, {f});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].corrects, (std::vector<std::string>{"c9", "c1", "c3"}));  // at most 3
  // The list holds the cards added in this pass, so c9 has no entry. The text is the short form,
  // without the title "T".
  ASSERT_EQ(kept[0].corrected.size(), 2u);
  EXPECT_EQ(kept[0].corrected[0], (SphereCard{"c1", "deploy pipeline production"}));
  EXPECT_FALSE(kept[0].kwel.has_value());  // confidence 0.5: no verdict
}

class KwelKnowledgeItems : public test::TempDirTest {};

TEST_F(KwelKnowledgeItems, OnlyNotesOfTheFolder) {
  const fs::path k = workspace() / "p" / "knowledge";
  fs::create_directories(k / "sub");
  // Binary mode keeps the \r\n of one note as written. The temporary stream closes at the end of
  // the statement, so the file is complete before it is read; the folder must already exist.
  auto put = [](const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  put(k / "index.md", "index text");
  put(k / "_index.md", "index text");
  put(k / ".hidden.md", "hidden text");
  put(k / "sub" / "deep.md", "deep text");
  put(k / "plain.txt", "plain text");
  put(k / "b.md", "---\ntitle: x\n---\n# Title\n> quote\n");
  // The opening "---" has no closing line, so it is ordinary text and not a header. The text ends
  // at the first blank line, which leaves "third" out.
  put(k / "a.md", "---\r\nFirst line\nsecond\n\nthird");
  put(k / "c.md", "   \n");
  const auto items = project_knowledge_items(workspace() / "p");
  // The blank c.md gives no item. The items come sorted by name, although b.md was written before
  // a.md.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "knowledge/a.md");
  EXPECT_EQ(items[0].text, "--- First line second");
  EXPECT_EQ(items[1].id, "knowledge/b.md");
  EXPECT_EQ(items[1].text, "Title");
  EXPECT_EQ(items[1].scope, "project");
  // A project without a folder gives an empty list, not an error.
  EXPECT_TRUE(project_knowledge_items(workspace() / "none").empty());

  EXPECT_EQ(company_card_item("c", "Title", "")->text, "Title");
  EXPECT_EQ(company_card_item("c", "", "S")->text, ". S");
  // A card is refused when both title and statement are blank; one of them is enough to make an
  // item.
  EXPECT_EQ(company_card_item("c", " ", " "), std::nullopt);
}

TEST(KwelScreening, TeamCardsOfTheRequestedCollectionsAndTheirFactFilterForm) {
  auto collection = [](std::uint64_t id, std::vector<std::pair<std::string, std::string>> cards) {
    TeamCollectionView view;
    view.collection_id = id;
    for (auto& [title, statement] : cards) {
      SyncedCard card;
      card.id = "c" + std::to_string(id) + "-" + title;
      card.title = title;
      card.statement = statement;
      view.cards.push_back(card);
    }
    return view;
  };
  const std::vector<TeamCollectionView> listed = {
      collection(3, {{"Ceny", "Ustala marketing."}, {" ", " "}}),
      collection(4, {{"Pominięta", "x"}}),
      collection(1, {{"Tytuł", ""}}),
  };
  // The result follows the order of the listed collections, not of the requested ids, so
  // collection 3 comes before 1. Collection 4 was not requested, and the blank card in 3 is
  // skipped.
  const std::vector<ContextItem> items = next_card_context_item(listed, {1, 3});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "c3-Ceny");
  EXPECT_EQ(items[0].text, "Ceny. Ustala marketing.");
  EXPECT_EQ(items[0].short_text, "Ustala marketing.");
  EXPECT_EQ(items[0].scope, "company");
  EXPECT_EQ(items[1].text, "Tytuł");
  // The cards keep the order of the pointers passed in, here reversed, and carry just the id and
  // the full text. The pointers refer to items, which must stay alive and unchanged during the
  // call.
  EXPECT_EQ(
      json::dump_compact(fact_filter_cards({&items[1], &items[0]})),
      R"([{"id":"c1-Tytuł","text":"Tytuł"},{"id":"c3-Ceny","text":"Ceny. Ustala marketing."}])");
  // A default configuration yields no company items.
  AppConfig config;
  EXPECT_TRUE(company_knowledge_items(config).empty());
}

}  // namespace
}  // namespace mvl
