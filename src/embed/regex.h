#pragma once
// Regular expressions of tokenizer files, on PCRE2 with UTF and UCP.
//
// Tokenizer files are written for Oniguruma, whose Unicode `\w` is a letter,
// mark, number or connector punctuation; PCRE2's is narrower, so `\w` and
// `\W` are rewritten to that class before compiling. Everything else is
// passed to PCRE2 as it stands.

#include "core/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mvl::embed {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Match state of one thread; any number of patterns may share it.
class RegexMatchData {
 public:
  RegexMatchData();
  ~RegexMatchData();
  RegexMatchData(const RegexMatchData&) = delete;
  RegexMatchData& operator=(const RegexMatchData&) = delete;
  void* get() const { return data_; }

 private:
  void* data_;
};

class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern);

  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  ~Regex();

  // Appends every match of the pattern in `text` (valid UTF-8, which is not
  // checked again), left to right, without overlaps. After an empty match
  // the search goes on one character later.
  void find_all(std::string_view text, std::vector<Span>& out, RegexMatchData& md) const;

  const std::string& pattern() const { return pattern_; }

 private:
  Regex(void* code, std::string pattern) : code_(code), pattern_(std::move(pattern)) {}
  void* code_;
  std::string pattern_;
};

// The pattern with Oniguruma's `\w` / `\W` spelled as explicit classes.
std::string translate_word_classes(std::string_view pattern);

// A literal pattern: every non-overlapping occurrence of `needle`, left to
// right (none when the needle is empty).
void find_all_literal(std::string_view text, std::string_view needle, std::vector<Span>& out);

}  // namespace mvl::embed
