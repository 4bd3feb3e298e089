/*
 * Turns texts into folded keyword lists and scores candidates by the keywords they share with a
 * text, rare keywords weighing more. Scoring runs in two stages: matching records which keywords
 * each candidate has and how many candidates have each keyword, and only then can the weights be
 * summed. Candidates come as plain lists or through a prebuilt index; both routes add the same
 * terms in the same order, so their floating-point results agree. Ranking then keeps the positive
 * scores and sorts them.
 */
#include "workspace/keywords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "core/text.h"
#include "core/unicode.h"

namespace mvl {

namespace {

// Entries are in folded form ("ktory", "beda") because they are compared after folding; one with a
// Polish letter would never match. Words under three characters need no entry, since their length
// already drops them.
constexpr std::array<std::string_view, 52> kStopWords = {
    "jest",    "sie",    "nie",  "tak",  "jak",  "ale",    "dla",   "oraz",  "lub",
    "czy",     "ten",    "tym",  "tego", "tej",  "przez",  "przy",  "jako",  "juz",
    "jego",    "jej",    "ich",  "nad",  "pod",  "bez",    "ktory", "ktora", "ktore",
    "ktorzy",  "byl",    "byla", "bylo", "beda", "bedzie", "moze",  "tez",   "tylko",
    "jeszcze", "bardzo", "aby",  "zeby", "gdy",  "kiedy",  "gdzie", "tam",   "sobie",
    "wiec",    "mamy",   "bym",  "the",  "and",  "for",    "with"};

// Serves both as the shortest common beginning of a match and as the length of the bucket keys. A
// key longer than the shortest match would put matching words in different buckets and lose them.
constexpr std::size_t kMinPrefix = 4;
constexpr std::size_t kMaxUnmatched = 3;

bool is_ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;  // true for "" as well
}

bool is_stop_word(std::string_view s) {
  return std::find(kStopWords.begin(), kStopWords.end(), s) != kStopWords.end();
}

// The caller passes the length in characters because piece.size() counts bytes, which differ for
// letters that folding leaves outside ASCII. Adjacent separators produce empty pieces, dropped
// here.
void add_piece(std::string_view piece, std::size_t chars, KeywordTokens& out) {
  if (piece.empty()) return;
  if (is_ascii_digits(piece)) {
    // "2024" and "07" stay; "7" and "00" go.
    if (chars < 2 || piece.find_first_not_of('0') == std::string_view::npos) return;
  } else if (chars < 3 || is_stop_word(piece)) {
    return;
  }
  if (std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
}

// The bytes of the first `n` characters (all of them when shorter).
std::string_view char_prefix(std::string_view s, std::size_t n) {
  // Advances by whole characters, so a multi-byte letter is never cut. The result is a view into
  // `s` and must not outlive it.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) unicode::decode_next(s, pos);
  return s.substr(0, pos);
}

}  // namespace

KeywordTokens keyword_tokens(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  push_folded_lowercase(text, folded);
  KeywordTokens tokens;
  std::size_t pos = 0;
  std::size_t start = 0;
  std::size_t chars = 0;
  while (pos < folded.size()) {
    // Remembers where this character begins: if it is a separator, the piece ends here, while the
    // next one starts at `pos`, after it.
    const std::size_t at = pos;
    const char32_t c = unicode::decode_next(folded, pos);
    if (unicode::is_alphanumeric(c)) {
      ++chars;
      continue;
    }
    add_piece(std::string_view(folded).substr(start, at - start), chars, tokens);
    start = pos;
    chars = 0;
  }
  // The last word has no separator behind it, so the loop has not added it yet.
  add_piece(std::string_view(folded).substr(start), chars, tokens);
  return tokens;
}

bool tokens_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Numbers have no inflected forms: without this test "2024" would match "20245" by its four
  // shared digits. Equal numbers have already matched above.
  if (is_ascii_digits(a) || is_ascii_digits(b)) return false;
  std::size_t ia = 0, ib = 0, p = 0;
  while (ia < a.size() && ib < b.size()) {
    const char32_t ca = unicode::decode_next(a, ia);
    const char32_t cb = unicode::decode_next(b, ib);
    if (ca != cb) break;
    ++p;
  }
  if (p < kMinPrefix) return false;
  const std::size_t shorter = std::min(unicode::char_count(a), unicode::char_count(b));
  // "projektu" and "projektem" share 7 characters, and 7 + 3 >= 8, so they match. "komputer" and
  // "kompozycja" share 4, and 4 + 3 < 8, so they do not.
  return p + kMaxUnmatched >= shorter;
}

namespace {

// The scores over any sequence of token lists; `tokens_of(j)` gives the
// list of candidate j.
template <typename TokensOf>
std::vector<double> overlap_scores(std::string_view text, std::size_t count,
                                   const TokensOf& tokens_of) {
  std::vector<double> scores(count, 0.0);
  const KeywordTokens base = keyword_tokens(text);
  if (base.empty() || count == 0) return scores;

  // Two tokens match only when equal or when their first four characters
  // are; so each candidate token is compared only with the text's tokens of
  // its own four-character beginning (or, when shorter, its equal).
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_prefix;
  // The map's keys are views into the strings of `base`, which must stay unchanged while the map
  // is in use.
  for (std::size_t k = 0; k < base.size(); ++k)
    by_prefix[char_prefix(base[k], kMinPrefix)].push_back(k);

  std::vector<std::vector<std::size_t>> matched(count);
  std::vector<std::size_t> stamp(base.size(), 0);
  std::vector<double> df(base.size(), 0.0);
  for (std::size_t j = 0; j < count; ++j) {
    for (const std::string& t : tokens_of(j)) {
      const auto bucket = by_prefix.find(char_prefix(t, kMinPrefix));
      if (bucket == by_prefix.end()) continue;
      for (std::size_t k : bucket->second) {
        // The stamp holds j + 1, so the initial 0 means no candidate yet. It makes a keyword count
        // once per candidate, even when several of its tokens match, which keeps `df` a count of
        // candidates.
        if (stamp[k] == j + 1 || !tokens_match(base[k], t)) continue;
        stamp[k] = j + 1;
        matched[j].push_back(k);
        df[k] += 1.0;
      }
    }
  }

  const double n = static_cast<double>(count);
  for (std::size_t j = 0; j < count; ++j) {
    double sum = 0.0;
    // With 4 candidates, a keyword found in one adds ln(1 + 4/2), about 1.10; one found in all
    // four adds ln(1 + 4/5), about 0.59.
    for (std::size_t k : matched[j]) sum += std::log(1.0 + n / (df[k] + 1.0));
    if (sum > 0.0) {
      // Dampens long candidates: one token divides the sum by 1, ten tokens by about 3.3.
      const double len = static_cast<double>(std::max<std::size_t>(tokens_of(j).size(), 1));
      scores[j] = sum / (1.0 + std::log(len));
    }
  }
  return scores;
}

std::vector<std::size_t> best_positions(const std::vector<double>& scores, std::size_t limit) {
  auto pairs = positive_scores(scores);
  // The pairs arrive in position order, and a stable sort keeps that order among equal scores.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < pairs.size() && i < limit; ++i) out.push_back(pairs[i].second);
  return out;
}

}  // namespace

std::vector<double> keyword_overlap_scores(std::string_view text,
                                           const std::vector<KeywordTokens>& candidates) {
  return overlap_scores(text, candidates.size(),
                        [&](std::size_t j) -> const KeywordTokens& { return candidates[j]; });
}

std::vector<std::pair<double, std::size_t>> positive_scores(const std::vector<double>& scores) {
  std::vector<std::pair<double, std::size_t>> pairs;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > 0.0) pairs.emplace_back(scores[i], i);
  return pairs;
}

std::vector<std::size_t> rank_by_keyword_overlap(std::string_view text,
                                                 const std::vector<KeywordTokens>& candidates,
                                                 std::size_t limit) {
  return best_positions(keyword_overlap_scores(text, candidates), limit);
}

std::vector<std::size_t> rank_by_keyword_overlap(
    std::string_view text, const std::vector<const KeywordTokens*>& candidates, std::size_t limit) {
  // Skips the scoring; the result would be empty anyway.
  if (limit == 0) return {};
  return best_positions(
      overlap_scores(text, candidates.size(),
                     [&](std::size_t j) -> const KeywordTokens& { return *candidates[j]; }),
      limit);
}

// Filling by rising candidate and token leaves each posting list sorted that way, which the
// indexed scorer relies on to spot repeats. The keys are owned strings, so a copied index does not
// refer to the original's tokens.
KeywordIndex::KeywordIndex(std::vector<KeywordTokens> candidates)
    : candidates_(std::move(candidates)) {
  for (std::size_t j = 0; j < candidates_.size(); ++j) {
    const KeywordTokens& list = candidates_[j];
    for (std::size_t i = 0; i < list.size(); ++i) {
      by_beginning_[std::string(char_prefix(list[i], kMinPrefix))].push_back(
          Posting{static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i)});
    }
  }
}

// `beginning` must be cut like the stored keys: a whole word longer than four characters finds
// nothing. The pointer refers into the index and is null when no token begins so.
const std::vector<KeywordIndex::Posting>* KeywordIndex::postings(std::string_view beginning) const {
  const auto it = by_beginning_.find(std::string(beginning));
  return it == by_beginning_.end() ? nullptr : &it->second;
}

// Scans the leading lists token by token but reaches the indexed ones from the text's keywords.
// `df` and the candidate count span both groups, so no score can be computed until both passes are
// done.
std::vector<double> keyword_overlap_scores(std::string_view text,
                                           const std::vector<const KeywordTokens*>& leading,
                                           const KeywordIndex& indexed) {
  const std::size_t count = leading.size() + indexed.size();
  std::vector<double> scores(count, 0.0);
  const KeywordTokens base = keyword_tokens(text);
  if (base.empty() || count == 0) return scores;

  // Every (candidate, keyword) pair that matches, with the position of the
  // candidate's first token matching it: the plain scorer adds a
  // candidate's keywords in that order (ties by keyword), and so must this
  // one for equal sums.
  struct Hit {
    std::size_t candidate;
    std::size_t token;
    std::size_t keyword;
  };
  std::vector<Hit> hits;
  std::vector<double> df(base.size(), 0.0);

  std::unordered_map<std::string_view, std::vector<std::size_t>> by_prefix;
  for (std::size_t k = 0; k < base.size(); ++k)
    by_prefix[char_prefix(base[k], kMinPrefix)].push_back(k);
  std::vector<std::size_t> stamp(base.size(), 0);
  for (std::size_t j = 0; j < leading.size(); ++j) {
    const KeywordTokens& list = *leading[j];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto bucket = by_prefix.find(char_prefix(list[i], kMinPrefix));
      if (bucket == by_prefix.end()) continue;
      for (std::size_t k : bucket->second) {
        if (stamp[k] == j + 1 || !tokens_match(base[k], list[i])) continue;
        stamp[k] = j + 1;
        hits.push_back(Hit{j, i, k});
        df[k] += 1.0;
      }
    }
  }

  for (std::size_t k = 0; k < base.size(); ++k) {
    const std::vector<KeywordIndex::Posting>* postings =
        indexed.postings(char_prefix(base[k], kMinPrefix));
    if (postings == nullptr) continue;
    // Postings run by candidate, then token: the first match of a
    // candidate is its earliest token.
    std::size_t last = count;
    // `last` starts at `count`, which is no candidate's position, so the first posting is never
    // taken for a repeat.
    for (const KeywordIndex::Posting& p : *postings) {
      // Indexed candidates follow the leading ones: with 3 leading lists, indexed candidate 0
      // becomes position 3.
      const std::size_t j = leading.size() + p.candidate;
      if (j == last || !tokens_match(base[k], indexed.tokens(p.candidate)[p.token])) continue;
      last = j;
      hits.push_back(Hit{j, p.token, k});
      df[k] += 1.0;
    }
  }

  // The second pass collects hits by keyword, while the summing loop needs those of one candidate
  // side by side. A candidate and keyword pair occurs once, so no two hits tie and an unstable
  // sort is enough.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.candidate != b.candidate) return a.candidate < b.candidate;
    if (a.token != b.token) return a.token < b.token;
    return a.keyword < b.keyword;
  });
  const double n = static_cast<double>(count);
  // The inner loop advances `at` past one candidate's run of hits. Candidates without hits are
  // never visited and keep 0.
  for (std::size_t at = 0; at < hits.size();) {
    const std::size_t j = hits[at].candidate;
    double sum = 0.0;
    for (; at < hits.size() && hits[at].candidate == j; ++at)
      sum += std::log(1.0 + n / (df[hits[at].keyword] + 1.0));
    if (sum > 0.0) {
      const std::size_t tokens =
          j < leading.size() ? leading[j]->size() : indexed.tokens(j - leading.size()).size();
      const double len = static_cast<double>(std::max<std::size_t>(tokens, 1));
      scores[j] = sum / (1.0 + std::log(len));
    }
  }
  return scores;
}

std::vector<std::size_t> rank_by_keyword_overlap(std::string_view text,
                                                 const std::vector<const KeywordTokens*>& leading,
                                                 const KeywordIndex& indexed, std::size_t limit) {
  if (limit == 0) return {};
  return best_positions(keyword_overlap_scores(text, leading, indexed), limit);
}

}  // namespace mvl
