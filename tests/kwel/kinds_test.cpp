// Question kinds, the budget and the result cache of the judgement service.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file_read.h"
#include "core/hash.h"
#include "kwel/cache.h"
#include "kwel/kinds.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// For literals known to be valid JSON; the result is unwrapped without a check.
json::Value J(std::string_view text) { return json::parse(text).value(); }

std::string letters(std::size_t n) { return std::string(n, 'a'); }

TEST(KwelKinds, InputChecksAndWeight) {
  // A text of 23,998 units plus one astral character (2 units) is 24,000.
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    std::string kind;
    json::Value input;
    bool accepted;
  };
  // The emoji counts as 2 units, so 23,998 letters reach the limit of 24,000 exactly and 23,999
  // pass it. Key names add no weight, as the 30,000-letter key shows. Today's items need at least
  // two entries with distinct, non-empty ids, though their texts may be empty. Projects may be
  // left out, but a list of one is refused. A quote may be empty but not missing.
  const std::vector<Case> cases = {
      {"sentence_kind", json::Value{{"text", letters(23998) + astral}}, true},
      {"sentence_kind", json::Value{{"text", letters(23999) + astral}}, false},
      {"sentence_kind", json::Value{{"text", "x"}, {std::string(30000, 'k'), "y"}}, true},
      {"sentence_kind", J(R"({"text":"   "})"), false},
      {"Sentence_kind", J(R"({"text":"a"})"), false},
      {"sentence_kind", J(R"(["text"])"), false},
      {"today_pick", J(R"({"items":[{"id":"a","text":""}]})"), false},
      {"today_pick", J(R"({"items":[{"id":"a","text":""},{"id":"a","text":"x"}]})"), false},
      {"today_pick", J(R"({"items":[{"id":"a","text":""},{"id":"b","text":"x"}]})"), true},
      {"today_pick", J(R"({"items":[{"id":"","text":""},{"id":"b","text":"x"}]})"), false},
      {"note_kind", J(R"({"text":"t","projects":[{"id":"p","text":""}]})"), false},
      {"note_kind", J(R"({"text":"t"})"), true},
      {"paragraph_check", J(R"({"text":"t"})"), false},
      {"paragraph_check",
       J(R"({"text":"t","cards":[{"id":"1","text":""},{"id":"2","text":""},{"id":"3","text":""},
            {"id":"4","text":""},{"id":"5","text":""},{"id":"6","text":""},{"id":"7","text":""}]})"),
       false},
      {"fact_filter", J(R"({"fact":"f","quote":""})"), true},
      {"fact_filter", J(R"({"fact":"f"})"), false},
      {"session_worth", J(R"({"excerpt":"U: hi"})"), true},
  };
  for (const Case& c : cases) {
    // The input is cut to 80 characters in the message, because some run to tens of thousands.
    EXPECT_EQ(validate_kwel_input(c.kind, c.input), c.accepted)
        << c.kind << " " << json::dump_compact(c.input).substr(0, 80);
  }
}

TEST(KwelKinds, AnswerChecksAndDecision) {
  // These inputs supply the ids that an answer may refer to; the reply is checked against the
  // question it belongs to.
  const json::Value cards = J(R"({"fact":"f","quote":"","cards":[{"id":"c1","text":"x"}]})");
  const json::Value projects =
      J(R"({"text":"t","projects":[{"id":"p1","text":""},{"id":"p2","text":""}]})");
  const json::Value items = J(R"({"items":[{"id":"a","text":""},{"id":"b","text":""}]})");
  const json::Value text = J(R"({"text":"t"})");
  struct Case {
    std::string kind;
    json::Value input;
    std::string body;
    bool usable;
  };
  // The kind may be missing from a reply, but a different one is refused. A null result is an
  // answer only for "today_pick", where it means no pick. Ids must come from the question, so "c"
  // and "zz" fail. Scores must be numbers, not text, and a project needs a confidence, even when
  // its id is null.
  const std::vector<Case> cases = {
      {"sentence_kind", text, R"({"kind":"note_kind","result":{"kind":"fact"}})", false},
      {"sentence_kind", text, R"({"kind":"sentence_kind","result":{"kind":"fact"}})", true},
      {"sentence_kind", text, R"({"confidence":1})", false},
      {"sentence_kind", text, R"({"result":null})", false},
      {"session_worth", J(R"({"excerpt":"e"})"), R"({"result":null})", false},
      {"note_kind", projects, R"({"result":null})", false},
      {"today_pick", items, R"({"result":null})", true},
      {"today_pick", items, R"({"result":{"pick":"c"}})", false},
      {"fact_filter", cards, R"({"result":{"supported":0.9,"durable":1,"duplicateOf":"zz"}})",
       false},
      {"fact_filter", cards, R"({"result":{"supported":0.9,"durable":1,"contradicts":[]}})", true},
      {"fact_filter", cards, R"({"result":{"supported":"0.9","durable":1}})", false},
      {"note_kind", projects,
       R"({"result":{"kind":"task","project":{"id":null,"confidence":0.8}}})", true},
      {"note_kind", projects, R"({"result":{"kind":"task","project":{"id":"p1"}}})", false},
      {"sentence_kind", text, "not json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_kwel_reply(c.kind, c.input, c.body).has_value(), c.usable)
        << c.kind << " " << c.body;
  }
  // Confidence outside 0..1 reads 0, a numeric decision id reads "", extra
  // members of the result stay.
  std::optional<KwelDecision> d = parse_kwel_reply(
      "session_worth", J(R"({"excerpt":"e"})"),
      R"({"result":{"worth":0.5,"reason":"short"},"confidence":1.5,"decisionId":42})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->confidence, 0);
  EXPECT_EQ(d->decision_id, "");
  EXPECT_EQ(d->result, J(R"({"worth":0.5,"reason":"short"})"));
  // The outer members keep a fixed order, while the keys inside the result come out sorted.
  EXPECT_EQ(
      json::write_compact(*d).value(),
      R"({"kind":"session_worth","result":{"reason":"short","worth":0.5},"confidence":0.0,"decisionId":""})");
}

TEST(KwelCache, KeyIsTheHashOfTheCanonicalText) {
  // Object keys are sorted, but lists keep their order.
  EXPECT_EQ(canonical_json(J(R"({"b":[2,1],"a":1})")), R"({"a":1,"b":[2,1]})");
  // The kind, a newline and the canonical text are hashed together, so the same input under two
  // kinds gets two keys.
  EXPECT_EQ(kwel_cache_key("fact_filter", J(R"({"b":[2,1],"a":1})")),
            sha256_hex("fact_filter\n{\"a\":1,\"b\":[2,1]}"));
  // The order of keys must not matter, or equal questions would miss the cache. List order and
  // trailing blanks do matter, as the next two checks show.
  EXPECT_EQ(kwel_cache_key("k", J(R"({"text":"a","p":[1]})")),
            kwel_cache_key("k", J(R"({"p":[1],"text":"a"})")));
  EXPECT_NE(kwel_cache_key("k", J(R"({"p":[1,2]})")), kwel_cache_key("k", J(R"({"p":[2,1]})")));
  EXPECT_NE(kwel_cache_key("k", J(R"({"t":"a"})")), kwel_cache_key("k", J(R"({"t":"a "})")));
}

class KwelCacheFiles : public test::TempDirTest {};

TEST_F(KwelCacheFiles, AgesCapsAndPaths) {
  const fs::path root = workspace();
  fs::create_directories(root / "proj" / "docs");
  std::ofstream(root / "proj" / "_project.md") << "# p\n";
  // The _project.md file makes "proj" a project, so a path deeper inside it uses that project's
  // cache. Paths outside the workspace, or no path at all, use the cache at the workspace root.
  EXPECT_EQ(kwel_cache_path(root, root / "proj" / "docs" / "x.md"),
            root / "proj" / ".mervoline" / "kwel-cache.json");
  EXPECT_EQ(kwel_cache_path(root, fs::path("/elsewhere/x")),
            root / ".mervoline" / "kwel-cache.json");
  EXPECT_EQ(kwel_cache_path(root, std::nullopt), root / ".mervoline" / "kwel-cache.json");
  // A workspace folder that does not exist gives no path at all.
  EXPECT_EQ(kwel_cache_path(root / "missing", std::nullopt), std::nullopt);

  const KwelDecision d{"sentence_kind", J(R"({"kind":"fact"})"), 0.9, "d1"};
  const std::uint64_t t0 = 1'700'000'000;
  {
    KwelLedger ledger;
    // Without a file the entry lives in the ledger alone.
    store_kwel_cache(ledger, "k", d, std::nullopt, t0);
    // Entries last 604800 seconds, which is seven days: the last second before that still hits,
    // and the exact age misses.
    EXPECT_EQ(lookup_kwel_cache(ledger, "k", std::nullopt, t0 + 604799), d);
    EXPECT_EQ(lookup_kwel_cache(ledger, "k", std::nullopt, t0 + 604800), std::nullopt);
  }
  // A file of 600 fresh entries keeps the new one and the 499 newest.
  const fs::path file = root / ".mervoline" / "kwel-cache.json";
  fs::create_directories(file.parent_path());
  json::Value entries = json::Value::object();
  // Entry k000 is the oldest and k599 the newest, one second apart. They carry no decision id and
  // a null result, and still count as readable entries.
  for (int i = 0; i < 600; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    entries[key] = json::Value{{"at", t0 + static_cast<std::uint64_t>(i)},
                               {"kind", "sentence_kind"},
                               {"result", nullptr},
                               {"confidence", 0.5}};
  }
  std::ofstream(file) << json::dump_compact(json::Value{{"entries", entries}});
  KwelLedger ledger;
  // With the new entry there are 601, and 500 may stay: "new" plus the 499 latest, k101 to k599.
  // That makes k100 the newest one dropped.
  store_kwel_cache(ledger, "new", d, file, t0 + 1000);
  const KwelCacheMap kept = read_kwel_cache_file(file);
  EXPECT_EQ(kept.size(), 500u);
  EXPECT_TRUE(kept.count("new"));
  EXPECT_TRUE(kept.count("k101"));
  EXPECT_FALSE(kept.count("k100"));
  const std::string bytes = read_file_bytes(file).value();
  EXPECT_NE(
      bytes.find(
          R"("new":{"at":1700001000,"kind":"sentence_kind","result":{"kind":"fact"},"confidence":0.9,"decisionId":"d1"})"),
      std::string::npos);
  // A fresh process merges the file at its first lookup.
  KwelLedger later;
  EXPECT_EQ(lookup_kwel_cache(later, "new", file, t0 + 2000), d);
}

// Keys and texts that would break a file written by hand come back as they
// went in, and the file stays one valid JSON object.
TEST_F(KwelCacheFiles, HostileTextsRoundTripThroughTheFile) {
  const fs::path file = workspace() / ".mervoline" / "kwel-cache.json";
  fs::create_directories(file.parent_path());
  const std::string hostile[] = {
      "quote \" inside", "back\\slash\\", "line\nbreak\ttab", "zażółć 😀", R"(","x":{")",
  };
  const std::uint64_t t0 = 1'700'000'000;
  KwelLedger ledger;
  for (const std::string& text : hostile) {
    // Each text serves as key, kind, result and decision id at once, so every place where text is
    // written gets tested.
    store_kwel_cache(ledger, text, KwelDecision{text, json::Value{{"said", text}}, 0.5, text}, file,
                     t0);
  }
  const Result<json::Value> parsed = json::parse(read_file_bytes(file).value());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // A single top-level member shows that the last text, shaped like JSON, did not break out and
  // add one of its own.
  ASSERT_EQ(parsed->size(), 1u);
  ASSERT_EQ(parsed->at("entries").size(), std::size(hostile));
  const KwelCacheMap kept = read_kwel_cache_file(file);
  for (const std::string& text : hostile) {
    ASSERT_TRUE(kept.count(text)) << text;
    const CacheEntry& entry = kept.at(text);
    EXPECT_EQ(entry.kind, text);
    EXPECT_EQ(entry.decision_id, text);
    EXPECT_EQ(entry.result, (json::Value{{"said", text}})) << text;
  }
}

TEST_F(KwelCacheFiles, DailyBudget) {
  const fs::path path = config_home() / "io.mervoline.desktop" / "kwel-budget.json";
  KwelLedger ledger;
  // The day's budget is 2000 questions, and each successful call spends one.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(spend_kwel_budget(ledger, "2026-03-01", path)) << i;
  // The refused call leaves the stored count at 2000.
  EXPECT_FALSE(spend_kwel_budget(ledger, "2026-03-01", path));
  EXPECT_EQ(read_file_bytes(path).value(), R"({"day":"2026-03-01","used":2000})");
  // A new day starts again at 1, and its record replaces the old day's in the file.
  EXPECT_TRUE(spend_kwel_budget(ledger, "2026-03-02", path));
  EXPECT_EQ(ledger.budget->used, 1u);
  EXPECT_EQ(read_file_bytes(path).value(), R"({"day":"2026-03-02","used":1})");
  // The file is read once: a new process continues its count.
  KwelLedger next;
  EXPECT_TRUE(spend_kwel_budget(next, "2026-03-02", path));
  // The stored 1 plus this call gives 2; starting from an empty ledger does not reset the day.
  EXPECT_EQ(next.budget->used, 2u);
}

}  // namespace
}  // namespace mvl
