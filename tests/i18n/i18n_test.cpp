#include "i18n/i18n.h"

#include <gtest/gtest.h>
#include <unicode/msgfmt.h>
#include <unicode/parseerr.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
      {1, "Kuracja wiedzy: 1 projekt", "Knowledge curation: 1 project"},
      {3, "Kuracja wiedzy: 3 projekty", "Knowledge curation: 3 projects"},
      {5, "Kuracja wiedzy: 5 projektów", "Knowledge curation: 5 projects"},
      {12, "Kuracja wiedzy: 12 projektów", "Knowledge curation: 12 projects"},
      {0, "Kuracja wiedzy: 0 projektów", "Knowledge curation: 0 projects"},
      {21, "Kuracja wiedzy: 21 projektów", "Knowledge curation: 21 projects"},
      {22, "Kuracja wiedzy: 22 projekty", "Knowledge curation: 22 projects"},
  };
  for (const Case& c : cases) {
    const MessageArgs args{{"count", c.count}, {"last", ""}};
    EXPECT_EQ(translate("pl", "tray.curation", args), c.pl) << c.count;
    EXPECT_EQ(translate("en", "tray.curation", args), c.en) << c.count;
  }
  EXPECT_EQ(translate("pl", "tray.curation", {{"count", 2}, {"last", " · podsumowanie wczoraj"}}),
            "Kuracja wiedzy: 2 projekty · podsumowanie wczoraj");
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

}  // namespace
}  // namespace mvl
