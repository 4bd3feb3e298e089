#pragma once
// Which of a set of short texts share the most keywords with a given text,
// for Polish and English prose. Letters are folded to plain lower-case ASCII
// (ą→a, ł→l, ...; other letters lower-cased), short and common words are
// dropped, and two words count as one keyword when they are equal or share a
// long enough beginning, so inflected forms of one Polish word (projektu,
// projektem) match.
//
// Callers tokenise every candidate once with `keyword_tokens` and pass the
// token lists (a candidate is its position in that list); only the matched
// text is tokenised by the scoring functions. Lengths are in characters.
// Everything here is a pure function; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mvl {

using KeywordTokens = std::vector<std::string>;

// The distinct tokens of `text` in first-occurrence order: the folded text
// split at every character that is not alphanumeric (Unicode); a piece of
// ASCII digits is kept when it has at least 2 characters and is not all
// zeros, any other piece when it has at least 3 characters and is no stop
// word.
KeywordTokens keyword_tokens(std::string_view text);

// Equal byte for byte; or, neither being all digits, a common beginning of
// p >= 4 characters with p + 3 >= the shorter token's length.
bool tokens_match(std::string_view a, std::string_view b);

// One score (>= 0) per candidate: for the text's tokens k that match some
// token of candidate j, the sum of ln(1 + N / (df(k) + 1)), divided by
// 1 + ln(max(n(j), 1)); df(k) counts the candidates matching k, N the
// candidates, n(j) the tokens of j. All 0 without text tokens.
std::vector<double> keyword_overlap_scores(std::string_view text,
                                           const std::vector<KeywordTokens>& candidates);

// (score, position) of every score above 0, in position order.
std::vector<std::pair<double, std::size_t>> positive_scores(const std::vector<double>& scores);

// The positions of at most `limit` candidates sharing a keyword with the
// text, best score first, equal scores by lower position.
std::vector<std::size_t> rank_by_keyword_overlap(std::string_view text,
                                                 const std::vector<KeywordTokens>& candidates,
                                                 std::size_t limit);
// The same over token lists held elsewhere (none of the pointers null).
std::vector<std::size_t> rank_by_keyword_overlap(
    std::string_view text, const std::vector<const KeywordTokens*>& candidates, std::size_t limit);

// Token lists kept for many searches, with an index from each token's
// four-character beginning (or the whole token when shorter) to where it
// occurs, so a search looks only at the candidates that can share a keyword
// with its text. Built once; read-only afterwards, any number of threads.
class KeywordIndex {
 public:
  KeywordIndex() = default;
  explicit KeywordIndex(std::vector<KeywordTokens> candidates);

  std::size_t size() const { return candidates_.size(); }
  const KeywordTokens& tokens(std::size_t j) const { return candidates_[j]; }

  struct Posting {
    std::uint32_t candidate;
    std::uint32_t token;  // its position in the candidate's list
  };
  // The occurrences of tokens with this beginning, by candidate, then token.
  const std::vector<Posting>* postings(std::string_view beginning) const;

 private:
  std::vector<KeywordTokens> candidates_;
  std::unordered_map<std::string, std::vector<Posting>> by_beginning_;
};

// The scores `keyword_overlap_scores` gives the candidates `leading`
// followed by those of `indexed` (in that order, one list), equal to the
// last bit.
std::vector<double> keyword_overlap_scores(std::string_view text,
                                           const std::vector<const KeywordTokens*>& leading,
                                           const KeywordIndex& indexed);

// `rank_by_keyword_overlap` over the same one list.
std::vector<std::size_t> rank_by_keyword_overlap(std::string_view text,
                                                 const std::vector<const KeywordTokens*>& leading,
                                                 const KeywordIndex& indexed, std::size_t limit);

}  // namespace mvl
