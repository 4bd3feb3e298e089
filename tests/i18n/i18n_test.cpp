#include "i18n/i18n.h"

#include <gtest/gtest.h>
#include <unicode/msgfmt.h>
#include <unicode/parseerr.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

using OrderedJson = nlohmann::ordered_json;

TEST(Translate, EnglishOnlyForExactlyEn) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"en", "Quit Mervoline"},    {"pl", "Zakończ Mervoline"},    {"de", "Zakończ Mervoline"},
      {"EN", "Zakończ Mervoline"}, {"en-US", "Zakończ Mervoline"}, {"", "Zakończ Mervoline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate(c.locale, "tray.quit"), c.expected) << "locale " << c.locale;
  }
  EXPECT_EQ(translate("en", "tray.noWorkspace.scan"), "Choose a workspace folder in the app");
  EXPECT_EQ(translate("pl", "tray.windowSettings"), "Mervoline — ustawienia synchronizacji");
}

TEST(Translate, KeyThatNamesNoTextYieldsTheKey) {
  const char* keys[] = {
      "tray.noWorkspace",  // a sub-object
      "tray.quit.extra",   // a part after a text
      "tray.nothingHere",  // absent from the section
      "nosuch.key",       "tray", "common", "", "tray.", ".tray.quit", "tray..quit",
  };
  for (const char* key : keys) {
    EXPECT_EQ(translate("en", key), key);
    EXPECT_EQ(translate("pl", key), key);
  }
}

TEST(Translate, PlaceholdersTakeTheNamedArguments) {
  EXPECT_EQ(translate("pl", "tray.openTodayCount", {{"n", 3}}), "Otwórz Dziś (3)");
  EXPECT_EQ(translate("en", "tray.scanAgo", {{"ago", "just now"}}), "Sessions checked just now");
  EXPECT_EQ(translate("en", "tray.openTodayCount"), "Open Today ()");
  EXPECT_EQ(translate("en", "tray.projectsNow", {{"n", 4}, {"count", 2}, {"late", ", 1 overdue"}}),
            "Projects: 4 · now 2 items, 1 overdue");
}

TEST(Translate, PolishAndEnglishPluralForms) {
  struct Case {
    int count;
    const char* pl;
    const char* en;
  };
  const Case cases[] = {
      {1, "Porządkowanie wiedzy: 1 projekt", "Knowledge curation: 1 project"},
      {3, "Porządkowanie wiedzy: 3 projekty", "Knowledge curation: 3 projects"},
      {5, "Porządkowanie wiedzy: 5 projektów", "Knowledge curation: 5 projects"},
      {12, "Porządkowanie wiedzy: 12 projektów", "Knowledge curation: 12 projects"},
      {0, "Porządkowanie wiedzy: 0 projektów", "Knowledge curation: 0 projects"},
      {21, "Porządkowanie wiedzy: 21 projektów", "Knowledge curation: 21 projects"},
      {22, "Porządkowanie wiedzy: 22 projekty", "Knowledge curation: 22 projects"},
  };
  for (const Case& c : cases) {
    const MessageArgs args{{"count", c.count}, {"last", ""}};
    EXPECT_EQ(translate("pl", "tray.curation", args), c.pl) << c.count;
    EXPECT_EQ(translate("en", "tray.curation", args), c.en) << c.count;
  }
  EXPECT_EQ(translate("pl", "tray.curation", {{"count", 2}, {"last", " · podsumowanie wczoraj"}}),
            "Porządkowanie wiedzy: 2 projekty · podsumowanie wczoraj");
  // Polish "few" is absent from this text, so "other" serves it.
  EXPECT_EQ(translate("pl", "time.daysAgo", {{"n", 1}}), "1 dzień temu");
  EXPECT_EQ(translate("pl", "time.daysAgo", {{"n", 2}}), "2 dni temu");
  EXPECT_EQ(translate("en", "time.daysAgo", {{"n", 1}}), "1 day ago");
  EXPECT_EQ(translate("en", "time.daysAgo", {{"n", 2}}), "2 days ago");
}

TEST(PluralCategory, PolishAndEnglishRules) {
  struct Case {
    std::int64_t n;
    const char* pl;
    const char* en;
  };
  const Case cases[] = {
      {0, "many", "other"},         {1, "one", "one"},     {2, "few", "other"},
      {4, "few", "other"},          {5, "many", "other"},  {11, "many", "other"},
      {12, "many", "other"},        {14, "many", "other"}, {21, "many", "other"},
      {22, "few", "other"},         {102, "few", "other"}, {112, "many", "other"},
      {-1, "one", "one"},           {-2, "few", "other"},  {-12, "many", "other"},
      {INT64_MIN, "many", "other"},  // magnitude 9223372036854775808
      {INT64_MAX, "many", "other"},  // ends in 7
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plural_category("pl", c.n), c.pl) << c.n;
    EXPECT_EQ(plural_category("en", c.n), c.en) << c.n;
  }
}

TEST(FormatMessage, PluralValueReading) {
  const std::string text = "{n, plural, =0 {zero #} one {one #} few {few #} other {other #}}";
  struct Case {
    const char* value;
    const char* pl;
    const char* en;
  };
  const Case cases[] = {
      {"0", "zero 0", "zero 0"},
      {"+0", "zero +0", "zero +0"},
      {"-0", "zero -0", "zero -0"},
      {"abc", "zero abc", "zero abc"},
      {" 1", "zero  1", "zero  1"},
      {"1.5", "zero 1.5", "zero 1.5"},
      {"-", "zero -", "zero -"},
      {"", "zero ", "zero "},
      {"9223372036854775808", "zero 9223372036854775808", "zero 9223372036854775808"},
      {"+1", "one +1", "one +1"},
      {"-3", "few -3", "other -3"},
      {"007", "other 007", "other 007"},  // 7 is "many" in Polish, no such branch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_message(text, "pl", {{"n", c.value}}), c.pl) << '"' << c.value << '"';
    EXPECT_EQ(format_message(text, "en", {{"n", c.value}}), c.en) << '"' << c.value << '"';
  }
  // A non-number without an "=0" branch counts as 0: Polish "many", English "other".
  const std::string no_zero = "{n, plural, one {one #} many {many #} other {other #}}";
  EXPECT_EQ(format_message(no_zero, "pl", {{"n", "x y"}}), "many x y");
  EXPECT_EQ(format_message(no_zero, "en", {{"n", "x y"}}), "other x y");
  // A missing argument takes the branch for 0 and "#" prints nothing.
  EXPECT_EQ(format_message(text, "pl", {}), "zero ");
  EXPECT_EQ(format_message(no_zero, "pl", {}), "many ");
  // An exact branch is tried before the category.
  EXPECT_EQ(format_message("{n, plural, =-1 {minus one} one {one}}", "en", {{"n", -1}}),
            "minus one");
  EXPECT_EQ(format_message("{n, plural, =5 {five} one {one}}", "en", {{"n", -1}}), "one");
  EXPECT_EQ(format_message("{n, plural, one {one}}", "en", {{"n", 2}}), "");
}

TEST(FormatMessage, SelectChoices) {
  const std::string text = "{flag, select, yes {on} other {off}}";
  EXPECT_EQ(format_message(text, "en", {{"flag", "yes"}}), "on");
  EXPECT_EQ(format_message(text, "en", {{"flag", "Yes"}}), "off");
  EXPECT_EQ(format_message(text, "en", {}), "off");
  EXPECT_EQ(format_message("{flag, select, yes {on}}", "en", {{"flag", "Yes"}}), "");
  EXPECT_EQ(format_message("{ kind , select , a {A} b {B {x}} other {?}}", "pl",
                           {{"kind", "b"}, {"x", "1"}}),
            "B 1");
}

TEST(FormatMessage, LiteralTextAndNesting) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const MessageArgs args{{"n", "2"}, {"who", "Ala"}, {"who", "Ola"}, {"s", "yes"}};
  const Case cases[] = {
      {"Hi {  who  }!", "Hi Ala!"},      // blanks ignored, first pair counts
      {"Hi {who, }!", "Hi Ala!"},        // name and empty kind
      {"Hi {who, unused}!", "Hi Ala!"},  // a kind without branches
      {"[{missing}]", "[]"},             // a missing argument vanishes
      {"a {who b", "a {who b"},          // unmatched "{": the rest is copied
      {"a {who} {b", "a Ala {b"},
      {"end {", "end {"},
      {"a } b", "a } b"},        // a lone "}" is literal
      {"# {who} #", "# Ala #"},  // "#" outside a plural body
      {"{n, plural, other {# / {s, select, yes {# yes} other {no}}}}", "2 / # yes"},
      {"{n, plural, few {# {n, plural, other {(#)}}}}", "2 (2)"},
      {"{n, plural, one {a} few}", ""},  // a selector without a body
      {"{n, plural, one {a} few {b}", "{n, plural, one {a} few {b}"},
      {"zażółć {who} gęślą", "zażółć Ala gęślą"},
      {"{\u00a0who\u2003}", "Ala"},  // Unicode blanks trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_message(c.text, "pl", args), c.expected) << c.text;
  }
}

TEST(Translate, SlashCommandDescriptionsExistInBothLanguages) {
  const char* names[] = {"clear",  "compact", "resume",  "model",  "config", "context",
                         "cost",   "agents",  "add-dir", "memory", "init",   "review",
                         "status", "help",    "export",  "vim"};
  for (const char* name : names) {
    const std::string key = std::string("slash.") + name;
    EXPECT_NE(translate("en", key), key);
    EXPECT_NE(translate("pl", key), key);
  }
  EXPECT_EQ(translate("en", "slash.add-dir"), "Add a working directory");
}

// --- The catalogue files -----------------------------------------------------

// Every key path in document order, leaves and objects alike; fails on a
// leaf that is not a string.
void collect_keys(const OrderedJson& node, const std::string& prefix,
                  std::vector<std::string>& keys, std::vector<std::string>& texts) {
  for (const auto& [name, value] : node.items()) {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    keys.push_back(key);
    if (value.is_object()) {
      collect_keys(value, key, keys, texts);
    } else {
      EXPECT_TRUE(value.is_string()) << key;
      if (value.is_string()) texts.push_back(value.get<std::string>());
    }
  }
}

struct Catalogue {
  std::string raw;
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  std::size_t sections = 0;
};

Catalogue load_catalogue(const char* language) {
  Catalogue c;
  c.raw = test::read_file(std::string(MVL_SOURCE_DIR) + "/i18n/" + language + ".json");
  const OrderedJson parsed = OrderedJson::parse(c.raw, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << language;
  if (parsed.is_object()) {
    c.sections = parsed.size();
    for (const auto& [name, value] : parsed.items()) {
      EXPECT_TRUE(value.is_object()) << language << ": section " << name;
    }
    collect_keys(parsed, "", c.keys, c.texts);
  }
  return c;
}

// The keys named twice within one object of a catalogue's text (a parser
// keeps only one of them, so the other text is silently lost).
std::vector<std::string> repeated_keys(const std::string& raw) {
  std::vector<std::set<std::string>> open;
  std::vector<std::string> repeated;
  const auto watch = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    if (event == OrderedJson::parse_event_t::object_start) open.emplace_back();
    if (event == OrderedJson::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == OrderedJson::parse_event_t::key && !open.empty() &&
        !open.back().insert(parsed.get<std::string>()).second) {
      repeated.push_back(parsed.get<std::string>());
    }
    return true;
  };
  EXPECT_FALSE(OrderedJson::parse(raw, watch, false).is_discarded());
  return repeated;
}

TEST(Catalogues, NoKeyTwice) {
  EXPECT_EQ(repeated_keys(R"({"a": {"x": "1", "x": "2"}, "b": {"x": "3"}})"),
            std::vector<std::string>{"x"});
  for (const char* language : {"en", "pl"}) {
    const std::string raw =
        test::read_file(std::string(MVL_SOURCE_DIR) + "/i18n/" + language + ".json");
    EXPECT_EQ(repeated_keys(raw), std::vector<std::string>{}) << language;
  }
}

TEST(Catalogues, SameKeysInTheSameOrder) {
  const Catalogue en = load_catalogue("en");
  const Catalogue pl = load_catalogue("pl");
  EXPECT_EQ(en.sections, 74u);
  EXPECT_EQ(en.keys, pl.keys);
  // The program carries the files as they are in the source tree.
  EXPECT_EQ(embedded_catalogue_en(), en.raw);
  EXPECT_EQ(embedded_catalogue_pl(), pl.raw);
}

// The front end formats the same texts with an ICU message formatter, so
// every text must be a valid ICU message and must not hold an apostrophe
// that ICU would read as quoting (the back end has no escape character).
TEST(Catalogues, TextsAreIcuMessagesWithoutQuoting) {
  for (const char* language : {"en", "pl"}) {
    const Catalogue c = load_catalogue(language);
    for (const std::string& text : c.texts) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse_error{};
      const icu::MessageFormat icu_format(icu::UnicodeString::fromUTF8(text), icu::Locale(language),
                                          parse_error, status);
      EXPECT_TRUE(U_SUCCESS(status)) << language << ": " << text;
      for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\'') {
          EXPECT_EQ(std::string_view("{}#|'").find(text[i + 1]), std::string_view::npos)
              << language << ": " << text;
        }
      }
    }
  }
}

// --- Counted texts -------------------------------------------------------------

// The plural blocks of a text: the argument's name and the body of each
// selector ("one", "few", "=0" ...), nesting respected.
struct PluralBlock {
  std::string argument;
  std::map<std::string, std::string> bodies;
};

std::vector<PluralBlock> plural_blocks(std::string_view text) {
  std::vector<PluralBlock> out;
  const std::regex head(R"(\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*,\s*plural\s*,)");
  const std::string owned(text);
  for (std::sregex_iterator it(owned.begin(), owned.end(), head), end; it != end; ++it) {
    PluralBlock block{(*it)[1].str(), {}};
    std::size_t at = static_cast<std::size_t>(it->position() + it->length());
    while (at < owned.size()) {
      while (at < owned.size() && owned[at] == ' ') ++at;
      if (at >= owned.size() || owned[at] == '}') break;
      const std::size_t open = owned.find('{', at);
      if (open == std::string::npos) break;
      const std::string selector(owned.substr(at, open - at));
      int depth = 0;
      std::size_t close = open;
      for (; close < owned.size(); ++close) {
        if (owned[close] == '{') ++depth;
        if (owned[close] == '}' && --depth == 0) break;
      }
      block.bodies[std::string(trim_whitespace(selector))] =
          owned.substr(open + 1, close - open - 1);
      at = close + 1;
    }
    out.push_back(std::move(block));
  }
  return out;
}

// The texts of a catalogue by key.
std::vector<std::pair<std::string, std::string>> keyed_texts(const char* language) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string raw =
      test::read_file(std::string(MVL_SOURCE_DIR) + "/i18n/" + language + ".json");
  const std::function<void(const OrderedJson&, const std::string&)> walk =
      [&](const OrderedJson& node, const std::string& prefix) {
        for (const auto& [name, value] : node.items()) {
          const std::string key = prefix.empty() ? name : prefix + "." + name;
          if (value.is_object()) walk(value, key);
          else if (value.is_string()) out.emplace_back(key, value.get<std::string>());
        }
      };
  walk(OrderedJson::parse(raw), "");
  return out;
}

// Every counted Polish text has its four forms, and the "few" form (2-4,
// 22-24: nominative plural) differs from the "many" form (5-21, 25:
// genitive plural) except where Polish declines both alike: after a
// preposition that governs the genitive or the locative, nouns whose two
// plurals coincide ("dni", "sprzeczności"), and texts without a noun.
TEST(Catalogues, PolishCountedTextsHaveAllFourPluralForms) {
  const std::set<std::pair<std::string, std::string>> same_few_and_many = {
      {"inbox.notes.acceptStopped", "count"},  // po # notatkach
      {"inbox.facts.expires", "days"},         // za # dni
      {"friction.projects", "count"},          // w # projektach
      {"friction.eyebrow", "entries"},         // z # wpisów
      {"friction.eyebrow", "days"},            // z ostatnich # dni
      {"time.daysAgo", "n"},                   // # dni temu
      {"nav.ghostHint", "count"},              // z # plikami
      {"today.more", "count"},                 // Pokaż jeszcze #
      {"today.meDesc", "projects"},            // z # projektów
      {"today.usDesc", "shared_projects"},     // w # wspólnych projektach
      {"when.overdueDays", "count"},           // # dni po terminie
      {"when.fromDays", "count"},              // od # dni
      {"projectView.overdue", "count"},        // # dni po terminie
      {"projectView.dueIn", "count"},          // za # dni
      {"groups.access", "count"},              // do # projektów
      {"bg.curationHead", "live"},             // z # projektów
      {"report.tasks.short", "total"},         // z # zadań
      {"groups.deleteConfirm", "count"},       // do # projektów
      {"news.hint", "count"},                  // Udostępniają: (a verb alone)
      {"review.effectChangesLocal", "count"},  // notatki ({count}) zostają
      {"report.after.sameText", "count"},      // # osób widzą / widzą
      {"report.after.sentText", "count"},
      {"report.after.pausedText", "count"},
      {"pmReport.soloReadOnly", "count"},
      {"pmReport.sendEffect", "count"},
      {"pmReport.lateEffect", "count"},
      {"pmReport.pauseEffect", "count"},
      {"margin.summary.conflict", "count"},  // # sprzeczności
      {"margin.summary.agrees", "count"},    // # zgodności
      {"bootstrap.done", "sessions"},        // z # sesji
  };
  std::size_t counted = 0;
  for (const auto& [key, text] : keyed_texts("pl")) {
    for (const PluralBlock& block : plural_blocks(text)) {
      ++counted;
      for (const char* form : {"one", "few", "many", "other"})
        EXPECT_TRUE(block.bodies.count(form))
            << key << " (" << block.argument << ") lacks " << form;
      if (!block.bodies.count("few") || !block.bodies.count("many")) continue;
      const bool listed = same_few_and_many.count({key, block.argument}) > 0;
      if (!listed) {
        EXPECT_NE(block.bodies.at("few"), block.bodies.at("many"))
            << key << " (" << block.argument << "): the form of 2-4 is the form of 5 and more";
      }
    }
  }
  EXPECT_GT(counted, 0u);
  for (const auto& [key, text] : keyed_texts("en")) {
    for (const PluralBlock& block : plural_blocks(text)) {
      EXPECT_TRUE(block.bodies.count("one") || block.bodies.count("=1")) << key;
      EXPECT_TRUE(block.bodies.count("other")) << key;
    }
  }
}

// Each counted text comes out of the back end's formatter as ICU (the front
// end's formatter) writes it, for counts of every Polish category.
TEST(Catalogues, CountedTextsRenderAsIcuDoes) {
  const std::regex argument(R"(\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*(,\s*(plural|select)\s*,)?)");
  for (const char* language : {"pl", "en"}) {
    for (const auto& [key, text] : keyed_texts(language)) {
      if (text.find("plural,") == std::string::npos) continue;
      std::map<std::string, std::string> kinds;
      for (std::sregex_iterator it(text.begin(), text.end(), argument), end; it != end; ++it)
        kinds.emplace((*it)[1].str(), (*it)[3].str());
      for (const std::int64_t n : {1, 2, 5, 22, 25}) {
        MessageArgs ours;
        std::vector<icu::UnicodeString> names;
        std::vector<icu::Formattable> values;
        for (const auto& [name, kind] : kinds) {
          names.push_back(icu::UnicodeString::fromUTF8(name));
          if (kind == "plural") {
            ours.emplace_back(name, n);
            values.emplace_back(static_cast<int64_t>(n));
          } else {
            const std::string value = kind == "select" ? "other" : "X";
            ours.emplace_back(name, value);
            values.emplace_back(icu::UnicodeString::fromUTF8(value));
          }
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse_error{};
        icu::MessageFormat icu_format(icu::UnicodeString::fromUTF8(text), icu::Locale(language),
                                      parse_error, status);
        icu::UnicodeString rendered;
        icu_format.format(names.data(), values.data(), static_cast<int32_t>(names.size()), rendered,
                          status);
        ASSERT_TRUE(U_SUCCESS(status)) << language << " " << key;
        std::string expected;
        rendered.toUTF8String(expected);
        EXPECT_EQ(format_message(text, language, ours), expected)
            << language << " " << key << " n=" << n;
      }
    }
  }
}

}  // namespace
}  // namespace mvl
