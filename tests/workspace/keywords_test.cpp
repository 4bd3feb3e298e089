/*
 * Checks keyword matching from text to ranking. A text is first cut into folded tokens, two tokens
 * then match by equality or a long shared beginning, and those matches give each candidate a score
 * that depends on how rare the matched word is and how long the candidate is. Ranking sorts the
 * positive scores and cuts them at a limit. The last test holds the indexed way of scoring against
 * the plain one, which serves as its reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "workspace/keywords.h"

namespace mvl {
namespace {

using Tokens = std::vector<std::string>;

// Tokens are lower case, without Polish accents and without repeats, in order of first appearance.
// Words need three characters, so "a1" goes and "ab1" stays, while numbers need only two digits
// and must not be all zeros: "42 007 7 00 000" leaves "42" and "007". Common Polish and English
// words are dropped.
TEST(KeywordTokens, FoldSplitAndFilter) {
  struct Case {
    const char* text;
    Tokens tokens;
  } cases[] = {
      {"Się, już, który!", {}},
      {"Żółw", {"zolw"}},
      {"ŁÓDŹ", {"lodz"}},
      {"To API-2024 e-mail", {"api", "2024", "mail"}},
      {"ab1 a1", {"ab1"}},
      {"Projekt projekt PROJEKT", {"projekt"}},
      {"abc²", {"abc²"}},
      {"42 007 7 00 000", {"42", "007"}},
      {"the and for with data", {"data"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keyword_tokens(c.text), c.tokens) << c.text;
}

// The shared beginning needed grows with the words. "program" and "prognoza" match on the four
// letters "prog", but the same four are too few for "programowanie" and "prognozy". "dane" and
// "danych" share just three and fail, and numbers match by equality alone. The loop tries both
// argument orders because the relation must be symmetric.
TEST(KeywordTokens, MatchByEqualityOrLongSharedBeginning) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"projektu", "projektem", true},
      {"analiza", "analizowanie", true},
      {"dane", "danych", false},
      {"kota", "kotami", true},
      {"program", "prognoza", true},
      {"programowanie", "prognozy", false},
      {"2024", "2024", true},
      {"20245", "2024", false},
      {"2024", "2024x", false},
      {"źródło", "źródłach", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokens_match(c.a, c.b), c.match) << c.a << " / " << c.b;
    EXPECT_EQ(tokens_match(c.b, c.a), c.match) << c.b << " / " << c.a;
  }
}

TEST(KeywordOverlap, ScoresFollowDocumentFrequencyAndLength) {
  const std::vector<Tokens> candidates = {
      keyword_tokens("budżet projektu"),  // shares "projekt", "budzet"
      keyword_tokens("projektem"),        // shares "projekt"
      {},                                 // no tokens
      keyword_tokens("kot pies"),         // nothing
  };
  const auto scores = keyword_overlap_scores("Budżet projektu na rok", candidates);
  ASSERT_EQ(scores.size(), 4u);
  // The candidate without tokens still counts towards n. A word found in df candidates weighs
  // log(1 + n / (1 + df)), so "budzet" gives log 3, about 1.099, and "projektu" log 2.333, about
  // 0.847.
  const double n = 4.0;
  // "budzet": df 1; "projektu": df 2; "rok" matches nothing.
  const double budzet = std::log(1 + n / 2), projekt = std::log(1 + n / 3);
  // The sum, about 1.946, is divided by 1 + log(2) for the two tokens of the candidate, which
  // gives about 1.149. A single token divides by 1, as in the next line.
  EXPECT_NEAR(scores[0], (budzet + projekt) / (1 + std::log(2.0)), 1e-12);
  EXPECT_NEAR(scores[1], projekt / 1.0, 1e-12);
  EXPECT_EQ(scores[2], 0.0);
  EXPECT_EQ(scores[3], 0.0);
  EXPECT_EQ(positive_scores(scores).size(), 2u);

  for (double s : keyword_overlap_scores("", candidates)) EXPECT_EQ(s, 0.0);
  EXPECT_TRUE(rank_by_keyword_overlap("", candidates, 6).empty());
  EXPECT_TRUE(keyword_overlap_scores("projekt", {}).empty());
}

TEST(KeywordOverlap, RankingBreaksTiesByPositionAndHonoursTheLimit) {
  std::vector<Tokens> ten;
  // Even positions hold one token and odd ones two, so all even ones tie above all odd ones. With
  // a limit of six, the five even positions come first and position 1 takes the last place.
  for (int i = 0; i < 10; ++i) ten.push_back(keyword_tokens(i % 2 ? "analiza danych" : "analiza"));
  const auto six = rank_by_keyword_overlap("analizowanie", ten, 6);
  EXPECT_EQ(six, (std::vector<std::size_t>{0, 2, 4, 6, 8, 1}));
  EXPECT_TRUE(rank_by_keyword_overlap("analizowanie", ten, 0).empty());

  // The first candidate scores zero and is left out, even though the limit has room for it.
  const std::vector<Tokens> two = {keyword_tokens("nic"), keyword_tokens("analiza"),
                                   keyword_tokens("analiza")};
  EXPECT_EQ(rank_by_keyword_overlap("analiza", two, 6), (std::vector<std::size_t>{1, 2}));
}

TEST(KeywordIndex, GivesThePlainScoresToTheLastBit) {
  // Inflected Polish forms, shared beginnings, short words, numbers and
  // words repeated across candidates: every path of the matching.
  const char* texts[] = {
      "Budżet projektu na rok 2024 zatwierdza zarząd po analizie ryzyka.",
      "Projektem kieruje zespół analityków; dane źródłowe są w archiwum.",
      "The programme review covers licences, copyright and distribution terms.",
      "Analiza danych wymaga zgody; analizowanie bez zgody jest zabronione.",
      "Faktury wysyłamy co miesiąc, a raport roczny do 15 stycznia 2024.",
      "Licencja pozwala na kopiowanie i rozpowszechnianie programu.",
      "Software distributed under this licence comes with no warranty.",
      "Zarząd projektu zbiera się w każdy poniedziałek o 9.",
      "Prognoza budżetu na 2025 rok uwzględnia ryzyko kursowe.",
      "",
      "abc abd abc² 007 42",
  };
  std::vector<Tokens> all;
  for (const char* t : texts) all.push_back(keyword_tokens(t));
  const std::string queries[] = {
      "Budżet projektu i prognoza ryzyka na rok 2024",
      "licence terms of the programme and its distribution",
      "analizowanie danych źródłowych",
      "zarząd zatwierdza faktury 15 stycznia",
      "abc 007 42 abcd",
      "nic wspólnego",
      "",
  };
  // Any split into leading lists and indexed ones, the index empty included.
  for (std::size_t split : {std::size_t{0}, std::size_t{3}, all.size()}) {
    std::vector<const Tokens*> leading;
    // The leading lists are borrowed by pointer, so the vector they point into must not grow from
    // here on.
    for (std::size_t j = 0; j < split; ++j) leading.push_back(&all[j]);
    const KeywordIndex index(
        std::vector<Tokens>(all.begin() + static_cast<std::ptrdiff_t>(split), all.end()));
    for (const std::string& q : queries) {
      const std::vector<double> plain = keyword_overlap_scores(q, all);
      // Leading lists come first in the result, then the indexed ones, which keeps candidate j the
      // same in both calls. Equality is exact, so document counts must span both parts and the
      // terms must be added up in the same order.
      const std::vector<double> indexed = keyword_overlap_scores(q, leading, index);
      ASSERT_EQ(indexed.size(), plain.size());
      for (std::size_t j = 0; j < plain.size(); ++j)
        EXPECT_EQ(indexed[j], plain[j]) << q << " / candidate " << j << " / split " << split;
      for (std::size_t limit : {std::size_t{0}, std::size_t{3}, std::size_t{20}})
        EXPECT_EQ(rank_by_keyword_overlap(q, leading, index, limit),
                  rank_by_keyword_overlap(q, all, limit))
            << q << " / split " << split;
    }
  }
  EXPECT_TRUE(keyword_overlap_scores("projekt", {}, KeywordIndex{}).empty());
}

}  // namespace
}  // namespace mvl
