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
#include <string>
#include <string_view>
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
    std::string_view text, const std::vector<const KeywordTokens*>& candidates,
    std::size_t limit);

}  // namespace mvl
