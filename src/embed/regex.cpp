/*
 * Compiles patterns with PCRE2 and lists where they match in a text. Compiling first rewrites the
 * word escapes; the resulting object owns the compiled code and frees it. A search leaves the
 * pattern unchanged: each attempt writes into the caller's match data, from which one span is read
 * and appended to the caller's list. Literal needles take a separate path that needs no compiling.
 */
#include "embed/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace mvl::embed {

namespace {

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

// Has no brackets of its own, so it can also be inserted into a class that is already open.
constexpr std::string_view kWordClass = "\\p{L}\\p{M}\\p{N}\\p{Pc}";

// A byte that cannot lead a character counts as 1, so a search stepping by this length still
// advances.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

// Room for 16 pairs of offsets. `find_all` reads only the first, which PCRE2 sets even when a
// pattern has more groups than fit and the match returns 0.
RegexMatchData::RegexMatchData() : data_(pcre2_match_data_create(16, nullptr)) {}
RegexMatchData::~RegexMatchData() { pcre2_match_data_free(static_cast<pcre2_match_data*>(data_)); }

// Escapes are consumed as pairs, so `\[` opens no class and a `w` after an escaped backslash stays
// a plain letter. `[^\w\s]+` becomes `[^\p{L}\p{M}\p{N}\p{Pc}\s]+`.
std::string translate_word_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char n = p[i + 1];
      if (n == 'w') {
        if (in_class) {
          out.append(kWordClass);
        } else {
          out.append("[").append(kWordClass).append("]");
        }
      } else if (n == 'W' && !in_class) {
        out.append("[^").append(kWordClass).append("]");
      } else {
        out.push_back(c);
        out.push_back(n);
      }
      ++i;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out.push_back(c);
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') out.push_back(p[++i]);
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out.push_back(c);
  }
  return out;
}

Result<Regex> Regex::compile(std::string_view pattern) {
  const std::string translated = translate_word_classes(pattern);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                 PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (re == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return Error{fmt::format("invalid regex `{}`: {} at offset {}", pattern,
                             reinterpret_cast<const char*>(buf), offset)};
  }
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);  // optional speed-up; failures fall back
  return Regex(re, std::string(pattern));
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_), pattern_(std::move(other.pattern_)) {
  // Freeing a null code does nothing in PCRE2, so the destructor of the moved-from object leaves
  // the code to its new owner.
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(as_code(code_));
    code_ = other.code_;
    pattern_ = std::move(other.pattern_);
    other.code_ = nullptr;
  }
  return *this;
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

void Regex::find_all(std::string_view text, std::vector<Span>& out, RegexMatchData& md) const {
  auto* data = static_cast<pcre2_match_data*>(md.get());
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t start = 0;
  // The whole text is passed with a start offset, so lookbehinds and anchors see what comes before
  // it. The end of the text is tried too: `x*` on "axb" gives 0-0, 1-2, 2-2 and 3-3.
  while (start <= text.size()) {
    // The texts of the tokenizer are valid UTF-8 by construction.
    const int rc =
        pcre2_match(as_code(code_), subject, text.size(), start, PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc < 0) break;  // no match (or a matching limit): no further matches
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const std::size_t b = ov[0], e = ov[1];
    if (e < b) break;  // \K tricks; not meaningful for splitting
    out.push_back(Span{b, e});
    if (e > b) {
      start = e;
    } else {
      if (e >= text.size()) break;
      start = e + utf8_len(static_cast<unsigned char>(text[e]));
    }
  }
}

void find_all_literal(std::string_view text, std::string_view needle, std::vector<Span>& out) {
  // An empty needle would be found again and again without moving `pos`, and the loop would not
  // end.
  if (needle.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string_view::npos) {
    out.push_back(Span{pos, pos + needle.size()});
    pos += needle.size();
  }
}

}  // namespace mvl::embed
