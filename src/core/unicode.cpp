/*
 * Decodes and encodes UTF-8 by hand and leaves the Unicode tables for character properties, case
 * mapping and normalisation to ICU. decode_at holds the decoding rules; validation, lossy repair,
 * counting and iteration reach it directly or through decode_next, so they agree on where a
 * character ends. ASCII is handled first where it is cheap, by runs or by a test of the whole
 * text. to_lower, to_upper and normalize pass other input through well_formed before ICU sees it,
 * and still return a text when ICU reports a failure.
 */
#include "core/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>

namespace mvl::unicode {

namespace {

constexpr bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// True when the eight bytes at `p` are all ASCII.
inline bool ascii8(const char* p) {
  // memcpy makes the load legal at an unaligned address. The mask tests the top bit of each byte,
  // so the machine's byte order does not matter.
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return (w & 0x8080808080808080ULL) == 0;
}

// Length of the ASCII prefix of `s`.
std::size_t ascii_prefix(std::string_view s) {
  // Eight bytes at a time while a full word remains, then singly to the exact end: 11 ASCII bytes
  // take one wide step and three single ones.
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i + 8 <= n && ascii8(s.data() + i)) i += 8;
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

bool is_ascii(std::string_view s) { return ascii_prefix(s) == s.size(); }

// Decodes one character at `pos`. Returns the scalar value and sets `len` to
// the bytes consumed; `valid` is false for an ill-formed maximal subpart.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len, bool& valid) {
  // Needs pos < s.size(), because the lead byte is read without a check.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  valid = true;
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t c;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    // The narrowed second byte rejects overlong forms after E0 and F0, surrogates after ED and
    // values above U+10FFFF after F4. Checking it here, not on the finished value, also ends the
    // ill-formed part at the right byte.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5..FF is an ill-formed part of one byte.
    len = 1;
    valid = false;
    return kReplacementChar;
  }
  // i counts the bytes accepted so far, lead included, and each one adds six bits: E2 82 AC gives
  // 0x02, then 0x82, then U+20AC.
  std::size_t i = 1;
  for (; i <= static_cast<std::size_t>(need); ++i) {
    if (i >= avail) break;
    const unsigned char b = p[i];
    const bool ok = (i == 1) ? (b >= lo && b <= hi) : is_cont(b);
    if (!ok) break;
    c = (c << 6) | (b & 0x3F);
  }
  if (i <= static_cast<std::size_t>(need)) {
    // The byte that broke the sequence is not consumed. E2 82 41 gives len 2, and the next call
    // reads 41 as "A".
    len = i;
    valid = false;
    return kReplacementChar;
  }
  len = i;
  return c;
}

// The text with ill-formed parts replaced, as a view into `storage` when a
// copy was needed, else the input itself.
std::string_view well_formed(std::string_view text, std::string& storage) {
  // The result may point into `storage`, so that string must outlive the view and stay unmodified.
  if (is_valid_utf8(text)) return text;
  storage = lossy_utf8(text);
  return storage;
}

// Appends UTF-16 units to UTF-8 output.
void append_utf16(std::string& out, const UChar* units, int32_t n) {
  // U16_NEXT advances i itself, by two for a surrogate pair. An unpaired surrogate reaches
  // append_utf8 and becomes U+FFFD.
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(units, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

// Full lower-case mapping of one non-ASCII character into UTF-16 units.
int32_t lower_units(char32_t c, UChar* dest, int32_t capacity) {
  UChar src[2];
  int32_t len = 0;
  UBool error = false;
  U16_APPEND(src, len, 2, static_cast<UChar32>(c), error);
  if (error) {
    dest[0] = static_cast<UChar>(kReplacementChar);
    return 1;
  }
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dest, capacity, src, len, "", &status);
  // u_strToLower returns the length it needs even when that exceeds the buffer, so n is checked
  // before anyone reads that many units.
  if (U_FAILURE(status) || n > capacity) {
    // No mapping is longer than three characters; fall back to the simple one.
    len = 0;
    error = false;
    U16_APPEND(dest, len, capacity, u_tolower(static_cast<UChar32>(c)), error);
    return len;
  }
  return n;
}

// The array is indexed by the enum value, so its order must stay Nfc, Nfd, Nfkc, Nfkd. The
// statuses are dropped here; callers test the pointer for null instead.
const icu::Normalizer2* normalizer(NormalForm form) {
  // ICU's instances are immutable process singletons; fetch each once.
  static const icu::Normalizer2* const instances[4] = {
      [] {
        UErrorCode s = U_ZERO_ERROR;
        return icu::Normalizer2::getNFCInstance(s);
      }(),
      [] {
        UErrorCode s = U_ZERO_ERROR;
        return icu::Normalizer2::getNFDInstance(s);
      }(),
      [] {
        UErrorCode s = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKCInstance(s);
      }(),
      [] {
        UErrorCode s = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKDInstance(s);
      }(),
  };
  return instances[static_cast<int>(form)];
}

// Borrows the bytes without copying, so `s` must stay alive during the ICU call.
icu::StringPiece piece(std::string_view s) {
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = ascii_prefix(bytes);
  while (pos < bytes.size()) {
    // After a non-ASCII character, jumps over the next ASCII run in one go; decode_at then sees
    // only non-ASCII lead bytes.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      pos += ascii_prefix(bytes.substr(pos));
      continue;
    }
    std::size_t len;
    bool valid;
    decode_at(bytes, pos, len, valid);
    if (!valid) return false;
    pos += len;
  }
  return true;
}

char32_t decode_next(std::string_view bytes, std::size_t& pos) {
  std::size_t len;
  bool valid;
  // The `valid` flag is dropped, so a real U+FFFD and an ill-formed part look alike to the caller.
  // len is at least 1, which guarantees that loops over a text end.
  const char32_t c = decode_at(bytes, pos, len, valid);
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // The first comparison covers both bad ranges, surrogates and values above U+10FFFF, so most
  // characters need just one test.
  if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+017C splits into 5 and 0x3C, giving the bytes C5 BC.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t run = ascii_prefix(bytes.substr(pos));
    out.append(bytes.data() + pos, run);
    pos += run;
    // The run may have reached the end, and decode_at needs a byte to read.
    if (pos >= bytes.size()) break;
    std::size_t len;
    bool valid;
    decode_at(bytes, pos, len, valid);
    if (valid) out.append(bytes.data() + pos, len);
    else append_utf8(out, kReplacementChar);
    pos += len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // In an ASCII run bytes and characters are the same number, so only the rest is decoded:
    // "Łódź" has 7 bytes and counts 4.
    const std::size_t run = ascii_prefix(text.substr(pos));
    count += run;
    pos += run;
    if (pos >= text.size()) break;
    decode_next(text, pos);
    ++count;
  }
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Walks from the start, so the cost grows with n. For "aż b" and n = 2 the result is 3.
  while (n > 0 && pos < text.size()) {
    decode_next(text, pos);
    --n;
  }
  return pos;
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  // The end is accepted before text[pos] is read. Only the byte's form is examined after that, so
  // a stray continuation byte is no boundary although decode_next would yield a character for it.
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  return !is_cont(static_cast<unsigned char>(text[pos]));
}

// ---------------------------------------------------------------------------
// Character classes

GeneralCategory general_category(char32_t c) {
  // Mapped case by case because ICU numbers its categories in another order than GeneralCategory;
  // a cast would mix up Mc and Me.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
      return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER:
      return GeneralCategory::Ll;
    case U_TITLECASE_LETTER:
      return GeneralCategory::Lt;
    case U_MODIFIER_LETTER:
      return GeneralCategory::Lm;
    case U_OTHER_LETTER:
      return GeneralCategory::Lo;
    case U_NON_SPACING_MARK:
      return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::Mc;
    case U_ENCLOSING_MARK:
      return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER:
      return GeneralCategory::Nd;
    case U_LETTER_NUMBER:
      return GeneralCategory::Nl;
    case U_OTHER_NUMBER:
      return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION:
      return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION:
      return GeneralCategory::Pd;
    case U_START_PUNCTUATION:
      return GeneralCategory::Ps;
    case U_END_PUNCTUATION:
      return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION:
      return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION:
      return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION:
      return GeneralCategory::Po;
    case U_MATH_SYMBOL:
      return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL:
      return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL:
      return GeneralCategory::Sk;
    case U_OTHER_SYMBOL:
      return GeneralCategory::So;
    case U_SPACE_SEPARATOR:
      return GeneralCategory::Zs;
    case U_LINE_SEPARATOR:
      return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR:
      return GeneralCategory::Zp;
    case U_CONTROL_CHAR:
      return GeneralCategory::Cc;
    case U_FORMAT_CHAR:
      return GeneralCategory::Cf;
    case U_SURROGATE:
      return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR:
      return GeneralCategory::Co;
    default:
      return GeneralCategory::Cn;
  }
}

std::string_view general_category_name(GeneralCategory category) {
  // Indexed by the enum value, so the names must keep the order of GeneralCategory.
  static constexpr std::string_view names[] = {
      "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
      "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
  return names[static_cast<std::size_t>(category)];
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 lowers a capital, so one range serves both cases. The neighbours stay
  // outside: "@" becomes 0x60 and "[" becomes 0x7B.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // The mask has one bit set, for the character's category, so a single AND tests all three number
  // categories.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_punctuation(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

bool is_combining_mark(char32_t c) {
  // No character below U+0300 is a non-spacing mark, so Latin text skips the lookup.
  if (c < 0x300) return false;
  return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

// ---------------------------------------------------------------------------
// Case mapping

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  // Three characters take at most six UTF-16 units, so eight are enough.
  UChar buf[8];
  const int32_t n = lower_units(c, buf, 8);
  append_utf16(out, buf, n);
}

std::string lower_mapping(char32_t c) {
  std::string out;
  append_lower(out, c);
  return out;
}

char32_t lower_first(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  UChar buf[8];
  const int32_t n = lower_units(c, buf, 8);
  if (n <= 0) return c;
  int32_t i = 0;
  UChar32 first;
  // Reads a whole surrogate pair, so U+10400 gives U+10428. For U+0130 only "i" is returned and
  // the combining dot is dropped.
  U16_NEXT(buf, i, n, first);
  return static_cast<char32_t>(first);
}

std::string to_lower(std::string_view text) {
  // ASCII has no context-dependent or lengthening mappings, so changing bytes in place gives the
  // full result. Empty text also ends here.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return out;
  }
  std::string storage;
  const std::string_view src = well_formed(text, storage);
  std::string out;
  out.reserve(src.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, piece(src), sink, nullptr, status);
  // Whatever the sink already received is discarded. The fallback still lowers every character but
  // loses the final-sigma rule.
  if (U_FAILURE(status)) return to_lower_per_char(src);
  return out;
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return out;
  }
  std::string storage;
  const std::string_view src = well_formed(text, storage);
  std::string out;
  out.reserve(src.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, piece(src), sink, nullptr, status);
  // There is no per-character fallback for upper case: on failure the repaired text comes back
  // with its case unchanged.
  if (U_FAILURE(status)) return std::string(src);
  return out;
}

std::string to_lower_per_char(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Ill-formed parts arrive from CodePoints as U+FFFD, which has no lower case, so the output is
  // valid UTF-8 without a repair pass.
  for (char32_t c : CodePoints(text)) append_lower(out, c);
  return out;
}

// ---------------------------------------------------------------------------
// Normalisation

std::string normalize(std::string_view text, NormalForm form) {
  // ASCII is the same in all four forms.
  if (is_ascii(text)) return std::string(text);
  std::string storage;
  const std::string_view src = well_formed(text, storage);
  const icu::Normalizer2* n = normalizer(form);
  if (n == nullptr) return std::string(src);
  std::string out;
  // Decomposing lengthens text: "ż" goes from two bytes to three in NFD. The extra quarter saves
  // some regrowth.
  out.reserve(src.size() + src.size() / 4);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  n->normalizeUTF8(0, piece(src), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(src);
  return out;
}

bool is_normalized(std::string_view text, NormalForm form) {
  if (is_ascii(text)) return true;
  // Ill-formed text counts as not normalised, since normalize would change it. False can also mean
  // that ICU failed, so only true is conclusive.
  if (!is_valid_utf8(text)) return false;
  const icu::Normalizer2* n = normalizer(form);
  if (n == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool result = n->isNormalizedUTF8(piece(text), status);
  return U_SUCCESS(status) && result;
}

}  // namespace mvl::unicode
