/*
 * Looks up interface texts by dotted key and formats them, and holds the language rules for
 * plurals, dates and locale choice. A lookup walks the parsed catalogue down to a string, which
 * the formatter scans once; placeholders go to a helper that picks a branch and calls the
 * formatter again on its body, so choices nest to any depth. The parsed catalogues and the HTTP
 * settings are function-local statics, built on first use and constant afterwards, so no set-up
 * call is needed.
 */
#include "i18n/i18n.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"

namespace mvl {
namespace {

using Json = nlohmann::json;

// Catalogue and plural category both go by this test, so text and grammar stay in one language;
// day_text makes the same comparison itself and has to change with it.
bool is_english(std::string_view locale) { return locale == "en"; }

Json parse_catalogue(std::string_view text, std::string_view language) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    log_line("[i18n] the built-in {} catalogue is not a JSON object; every lookup returns its key",
             language);
    // An empty object keeps lookups working: the first key part is not found, so translate returns
    // the key.
    return Json::object();
  }
  return parsed;
}

// Each catalogue is parsed on the first use of its language; the statics
// are immutable afterwards.
const Json& catalogue(std::string_view locale) {
  if (is_english(locale)) {
    // The language runs a function-local static's initialiser once even when threads arrive
    // together, and the returned reference stays valid while the program runs.
    static const Json ui_catalogue_en = parse_catalogue(embedded_catalogue_en(), "English");
    return ui_catalogue_en;
  }
  static const Json ui_catalogue_pl = parse_catalogue(embedded_catalogue_pl(), "Polish");
  return ui_catalogue_pl;
}

// --- Characters ------------------------------------------------------------

// The Unicode scalar value starting at byte `i` and its length in bytes.
// A malformed sequence counts as one byte that is not white space.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// Needs i < s.size(). The lead byte gives the length and the top bits, and each following byte
// adds six more: C4 85 starts with 4, then 4 * 64 + 5 = 261, the letter "ą".
CodePoint decode_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts as one malformed byte, which keeps the loop
  // below within bounds.
  if (i + length > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, length};
}

// Byte length of the white-space character at `i`, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  const CodePoint cp = decode_at(s, i);
  return u_isUWhiteSpace(static_cast<UChar32>(cp.value)) ? cp.length : 0;
}

// Position of the "}" that closes the "{" at `open`, counting nesting.
std::optional<std::size_t> matching_brace(std::string_view s, std::size_t open) {
  // `open` must index a "{": the first step then raises depth to 1, so the unsigned decrement
  // below cannot wrap.
  std::size_t depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '{') {
      ++depth;
    } else if (s[i] == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// --- Arguments and numbers -------------------------------------------------

const std::string* find_arg(const MessageArgs& args, std::string_view name) {
  for (const MessageArg& arg : args) {
    if (arg.name == name) return &arg.value;
  }
  return nullptr;
}

// A signed 64-bit decimal number: an optional sign and one or more digits,
// nothing else. Anything else, an overflow included, reads as 0.
std::int64_t plural_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return 0;
  // Accumulate the magnitude as unsigned so that the minimum value fits.
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot overflow. With 922337203685477580 so far, a
    // next digit 8 passes and reaches exactly 2^63, while 9 lowers the bound by one and gives 0.
    if (magnitude > (kMaxMagnitude - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  // 2^63 has a signed counterpart only as a negative number, so it is mapped to the minimum
  // directly instead of being negated, and the positive case below reads as 0.
  if (negative)
    return magnitude == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
  if (magnitude == kMaxMagnitude) return 0;
  return static_cast<std::int64_t>(magnitude);
}

// --- Choices ---------------------------------------------------------------

struct Branch {
  // Both views point into the message text, so a branch must not outlive it.
  std::string_view selector;
  std::string_view body;
};

// "sel {body} sel {body} ...": parsing stops at the end, or early when a
// selector has no "{" after it or its "}" is missing.
std::vector<Branch> parse_branches(std::string_view list) {
  std::vector<Branch> branches;
  std::size_t i = 0;
  while (true) {
    while (i < list.size()) {
      const std::size_t w = space_at(list, i);
      if (w == 0) break;
      i += w;
    }
    if (i >= list.size()) break;
    const std::size_t start = i;
    // The selector ends at white space or at "{", so "one{..}" and "one {..}" read alike. Stepping
    // by whole characters keeps the white-space test off the middle of a multi-byte one.
    while (i < list.size() && list[i] != '{' && space_at(list, i) == 0) {
      i += decode_at(list, i).length;
    }
    const std::string_view selector = list.substr(start, i - start);
    const std::size_t open = list.find('{', i);
    if (open == std::string_view::npos) break;
    const std::optional<std::size_t> close = matching_brace(list, open);
    if (!close) break;
    branches.push_back({selector, list.substr(open + 1, *close - open - 1)});
    // Continues after the closing brace, so braces nested in a body are never taken for new
    // branches.
    i = *close + 1;
  }
  return branches;
}

const Branch* find_branch(const std::vector<Branch>& branches, std::string_view selector) {
  for (const Branch& branch : branches) {
    if (branch.selector == selector) return &branch;
  }
  return nullptr;
}

// Takes the placeholder without its outer braces. For "n, plural, few {# pliki} other {#}" with n
// = "3" in Polish, "=3" has no branch, "few" matches, and the output is "3 pliki". Argument values
// are appended as they are and not scanned for placeholders.
void append_placeholder(std::string& out, std::string_view inner, std::string_view locale,
                        const MessageArgs& args) {
  const auto append_arg = [&](std::string_view name) {
    if (const std::string* value = find_arg(args, name)) out += *value;
  };
  const std::size_t comma = inner.find(',');
  if (comma == std::string_view::npos) {
    append_arg(trim_whitespace(inner));
    return;
  }
  const std::string_view name = trim_whitespace(inner.substr(0, comma));
  // Only the first two commas separate fields; later ones belong to the branch bodies.
  const std::size_t second = inner.find(',', comma + 1);
  if (second == std::string_view::npos) {
    append_arg(name);
    return;
  }
  const std::string_view kind = trim_whitespace(inner.substr(comma + 1, second - comma - 1));
  const std::vector<Branch> branches = parse_branches(inner.substr(second + 1));
  const std::string* arg = find_arg(args, name);
  // A missing argument acts as empty text, which a plural counts as 0.
  const std::string_view value = arg != nullptr ? std::string_view(*arg) : std::string_view();

  const Branch* chosen = nullptr;
  const bool plural = kind == "plural";
  if (plural) {
    const std::int64_t n = plural_number(value);
    // The exact match uses the parsed number, so "+05" selects "=5", while "#" still prints "+05".
    chosen = find_branch(branches, "=" + std::to_string(n));
    if (chosen == nullptr) chosen = find_branch(branches, plural_category(locale, n));
  } else {
    // Any kind other than "plural" is matched on the argument's text.
    chosen = find_branch(branches, value);
  }
  if (chosen == nullptr) chosen = find_branch(branches, "other");
  if (chosen == nullptr) return;
  // Only a plural passes its value on; in the body of a select "#" is printed literally.
  out += format_message(chosen->body, locale, args,
                        plural ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace

// --- Public ----------------------------------------------------------------

std::string translate(std::string_view locale, std::string_view key, const MessageArgs& args) {
  const Json* node = &catalogue(locale);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string part(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!node->is_object()) return std::string(key);
    const auto it = node->find(part);
    if (it == node->end()) return std::string(key);
    // Points into the static catalogue, so the node stays valid through the loop and the
    // formatting.
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!node->is_string()) return std::string(key);
  return format_message(node->get_ref<const std::string&>(), locale, args);
}

std::string format_message(std::string_view text, std::string_view locale, const MessageArgs& args,
                           std::optional<std::string_view> plural_text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // The syntax characters are ASCII, so a byte walk sees the same characters
  // as a walk over code points: UTF-8 never uses ASCII bytes inside a
  // multi-byte sequence.
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      if (plural_text) {
        out += *plural_text;
      } else {
        out += '#';
      }
      ++i;
    } else if (c == '{') {
      const std::optional<std::size_t> close = matching_brace(text, i);
      if (!close) {
        out += text.substr(i);
        break;
      }
      append_placeholder(out, text.substr(i + 1, *close - i - 1), locale, args);
      // Skips the whole placeholder, since the call above has already handled whatever is nested
      // in it.
      i = *close + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string day_text(std::string_view locale, int year, int month, int day, bool with_year) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Guards the index into kMonths; the day and year are printed unchecked.
  if (month < 1 || month > 12) return "";
  if (locale == "en") {
    std::string out = std::to_string(day) + " " + std::string(kMonths[month - 1]);
    if (with_year) out += " " + std::to_string(year);
    return out;
  }
  // Polish pads day and month to two digits and English does not: 5 March is "05.03" or "5 Mar".
  const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  std::string out = two(day) + "." + two(month);
  if (with_year) out += "." + std::to_string(year);
  return out;
}

std::string ui_locale_or_default(const std::optional<std::string>& ui_locale) {
  return ui_locale.value_or("pl");
}

std::string console_locale(const std::optional<std::string>& ui_locale,
                           std::string_view environment_language) {
  // A configured locale is returned unchanged, even one that is neither "en" nor "pl".
  if (ui_locale) return *ui_locale;
  return environment_language.starts_with("pl") ? "pl" : "en";
}

std::string environment_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty is passed over like an unset one. The value is copied into
    // the returned string, so it does not depend on the environment's storage.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string_view plural_category(std::string_view locale, std::int64_t n) {
  // The sign is dropped in unsigned arithmetic, because negating the minimum 64-bit value as
  // signed would overflow; -1 thus counts as "one".
  const std::uint64_t v =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (v == 1) return "one";
  if (is_english(locale)) return "other";
  const std::uint64_t ones = v % 10;
  const std::uint64_t tens = v % 100;
  // The last two digits exclude 12 to 14: 22 and 104 are "few", while 12 and 112 are "many", as
  // are 0, 5 and 21.
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return "few";
  return "many";
}

std::string_view app_name_static() { return "Mervoline Desktop"; }

const StaticHttpSettings& http_client_static() {
  // The seconds convert to the fields' milliseconds, 3000 to connect and 4000 for the request.
  static const StaticHttpSettings settings{std::chrono::seconds(3), std::chrono::seconds(4),
                                           "Mozilla/5.0 (X11; Linux x86_64) Mervoline/0.1"};
  return settings;
}

}  // namespace mvl
