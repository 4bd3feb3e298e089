#pragma once
// Unicode: the one place where the program decodes UTF-8 and asks about
// characters. Everything else (text helpers, the tokenizer, slugs, sorting)
// builds on these functions; nothing else includes ICU.
//
// A "character" is one Unicode scalar value (a code point that is not a
// surrogate). Texts are std::string / std::string_view holding UTF-8.
//
// Decoding follows the Unicode recommendation for ill-formed input ("maximal
// subparts"): every maximal prefix of an ill-formed sequence counts as one
// U+FFFD, so the same bytes give the same characters as other standard
// decoders (and as the file names and texts shown by other programs).
//
// All functions are thread-safe and never throw. ICU's normaliser instances
// are process singletons fetched once.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace mvl::unicode {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// ---------------------------------------------------------------------------
// UTF-8

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the character that starts at byte `pos` and moves `pos` past it.
// An ill-formed sequence gives U+FFFD and moves past its maximal subpart
// (at least one byte). Precondition: pos < bytes.size().
char32_t decode_next(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 form of `c` (a scalar value; anything else appends U+FFFD).
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(char32_t c);

// `bytes` as valid UTF-8, every ill-formed maximal subpart replaced by
// U+FFFD. Returns the input unchanged (one copy) when it is already valid.
std::string lossy_utf8(std::string_view bytes);

// The number of characters of a text (ill-formed parts count as U+FFFD).
std::size_t char_count(std::string_view text);

// The byte offset just after the first `n` characters of `text`; text.size()
// when it has n or fewer.
std::size_t byte_offset_of_char(std::string_view text, std::size_t n);

// True when `pos` is 0, text.size(), or the first byte of a character (not a
// UTF-8 continuation byte).
bool is_char_boundary(std::string_view text, std::size_t pos);

// Iterates the characters of a text:
//   for (char32_t c : CodePoints(text)) ...
// The iterator's offset() is the byte offset of the current character.
class CodePoints {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const char32_t*;
    using reference = char32_t;

    iterator() = default;
    iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { load(); }

    char32_t operator*() const { return current_; }
    std::size_t offset() const { return pos_; }
    // Byte offset just after the current character.
    std::size_t end_offset() const { return next_; }
    iterator& operator++() {
      pos_ = next_;
      load();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return pos_ == other.pos_; }

   private:
    void load() {
      if (pos_ < text_.size()) {
        next_ = pos_;
        current_ = decode_next(text_, next_);
      } else {
        next_ = pos_;
      }
    }
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
    char32_t current_ = 0;
  };

  explicit CodePoints(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

// ---------------------------------------------------------------------------
// Character classes

enum class GeneralCategory : std::uint8_t {
  Lu,
  Ll,
  Lt,
  Lm,
  Lo,  // letters
  Mn,
  Mc,
  Me,  // marks
  Nd,
  Nl,
  No,  // numbers
  Pc,
  Pd,
  Ps,
  Pe,
  Pi,
  Pf,
  Po,  // punctuation
  Sm,
  Sc,
  Sk,
  So,  // symbols
  Zs,
  Zl,
  Zp,  // separators
  Cc,
  Cf,
  Cs,
  Co,
  Cn,  // other (Cn: unassigned)
};

GeneralCategory general_category(char32_t c);
// The two-letter alias of a category ("Lu", "Nd", ...).
std::string_view general_category_name(GeneralCategory category);

// The Unicode property Alphabetic.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// Alphabetic or numeric (letters and digits of any script: ż, ß, я, ٣, ²).
bool is_alphanumeric(char32_t c);
// The Unicode property White_Space.
bool is_whitespace(char32_t c);
// General category Cc: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);
// Any punctuation category (Pc, Pd, Ps, Pe, Pi, Pf, Po).
bool is_punctuation(char32_t c);
// General category Mn (non-spacing combining mark).
bool is_combining_mark(char32_t c);

// ---------------------------------------------------------------------------
// Case mapping (language-independent, full mappings)

// Appends the full lower-case mapping of one character, taken on its own
// (no context): usually one character, "i\u0307" for U+0130; the character
// itself when it has no mapping.
void append_lower(std::string& out, char32_t c);
std::string lower_mapping(char32_t c);
// The first character of the full lower-case mapping of `c`.
char32_t lower_first(char32_t c);

// The whole text in lower case / upper case with full mappings (ß -> "SS",
// U+0130 -> "i\u0307"); the lower-case form applies the final-sigma rule of
// the Unicode standard. Ill-formed input is decoded lossily first.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Each character replaced by its own full lower-case mapping, without
// context (so a final capital sigma becomes σ, not ς).
std::string to_lower_per_char(std::string_view text);

// ---------------------------------------------------------------------------
// Normalisation

enum class NormalForm { Nfc, Nfd, Nfkc, Nfkd };

// The text in the given normal form. Ill-formed input is decoded lossily
// first. Already-normalised text is detected quickly and copied.
std::string normalize(std::string_view text, NormalForm form);
bool is_normalized(std::string_view text, NormalForm form);

}  // namespace mvl::unicode
