/*
 * Cuts the host out of a URL text and normalises it by kind. url_host checks the scheme, isolates
 * the authority, drops user part and port, then branches: bracketed hosts go to parse_ipv6, hosts
 * of other schemes are only percent-encoded, and the rest pass through percent_decode,
 * domain_to_ascii, a character check and, if ends_in_number holds, parse_ipv4. Helpers signal
 * failure with nullopt, which url_host turns into an empty string. Its views point into the local
 * `input`, which must stay unchanged while they are in use.
 */
#include "portal/url_host.h"
#include "core/text.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace mvl {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Doubles as the hex digit test: -1 means the character is none, so callers check the sign before
// using the value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = ascii_lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands: "%4" and "%zz" stay, while "%41"
    // becomes "A". Decoding is a single pass, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding and IDNA mapping, so a '%' found here is one that percent_decode left
// over or produced, and the host is refused.
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Reads one part with its own radix: "10" is 10, "010" is 8 and "0x10" is 16. An empty part or a
// digit outside the radix, as in "08", gives nullopt.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap keeps long digit strings from wrapping around 64 bits into a small, valid-looking
    // number, and still lies above every limit parse_ipv4 tests.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // too large either way
  }
  return value;
}

// Returns at least one part, even for an empty host, so callers may use back() unchecked. "a.b."
// gives "a", "b" and an empty last part.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides by the last part alone, after one trailing dot is dropped. "foo.08" counts as a number
// here, then fails in parse_ipv4, so url_host refuses it rather than treating it as a name.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier parts leave over. With "192.168.257" there are
  // three numbers, so the limit is 1 << 16, and 257 spreads over two bytes to give 192.168.1.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> parse_ipv6(const std::string& inside) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, inside.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    // Strictly greater, so the earlier of two equal runs wins, and best_len starting at 1 leaves a
    // lone zero piece uncompressed.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own ':', so one more completes the "::"; at
      // the start both are needed. 1:0:0:2:0:0:0:3 becomes "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = pieces[static_cast<std::size_t>(i)];
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  if (U_FAILURE(status)) return std::nullopt;
  // If the result does not fit, ICU sets a failure status and the host is refused; there is no
  // second try with a larger buffer.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  // Closed before the status is checked, so the failure returns below do not leak the handle.
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen and length rules are off in the URL standard.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name itself through info.errors, not through `status`, so both have
  // to be checked.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string url_host(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  if (input.empty() || !is_alpha(input[0])) return {};
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += ascii_lower(input[i]);
  const bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
                       scheme == "ftp" || scheme == "file";
  std::string_view rest = std::string_view(input).substr(colon + 1);
  // The backslash counts as a slash for special schemes only; the same test also ends the
  // authority below.
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view authority;
  if (scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return {};
    rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else {
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return {};
    rest.remove_prefix(2);
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  authority = rest.substr(0, end);
  if (scheme != "file") {
    // The last '@' counts, so "a@b@host" leaves "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
  }
  // The port: after the last ':' outside brackets.
  std::string_view host = authority;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // The first colon outside brackets ends the host, and the colons inside an IPv6 address are
    // passed over. A second one later fails the digit test, so "a:1:2" is refused.
    if (authority[i] == ':' && !in_brackets) {
      const std::string_view port = authority.substr(i + 1);
      if (!std::all_of(port.begin(), port.end(), is_digit)) return {};
      if (!port.empty()) {
        std::size_t start = port.find_first_not_of('0');
        // Leading zeros are not counted: "000080" has two significant digits. Testing the length
        // first keeps std::stoul from throwing on a number too large for it.
        if (start != std::string_view::npos &&
            (port.size() - start > 5 || std::stoul(std::string(port)) > 65535)) {
          return {};
        }
      }
      host = authority.substr(0, i);
      break;
    }
  }
  if (scheme == "file") {
    if (host.empty()) return {};
  } else if (host.empty()) {
    return {};
  }
  if (host.front() == '[') {
    // Text after the bracket, as in "[::1]x", is refused here. Past this check the host has at
    // least two characters, so size() - 2 cannot wrap.
    if (host.back() != ']') return {};
    const std::optional<std::string> v6 = parse_ipv6(std::string(host.substr(1, host.size() - 2)));
    return v6.value_or(std::string());
  }
  if (!special) {
    std::string out;
    for (const char c : host) {
      const auto b = static_cast<unsigned char>(c);
      if (forbidden_host(b)) return {};
      // Bytes of non-ASCII characters are escaped one by one, so a UTF-8 "é" becomes "%C3%A9". An
      // existing '%' and the letter case stay as written.
      if (b <= 0x1F || b >= 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      } else {
        out += c;
      }
    }
    return out;
  }
  const std::optional<std::string> ascii = domain_to_ascii(percent_decode(host));
  if (!ascii) return {};
  // Has to follow the decoding: "a%2Fb" only shows its slash now, and would otherwise come back as
  // a host containing '/'.
  for (const char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return {};
  }
  // A host ending in a number is an IPv4 address or nothing; it never falls back to being a domain
  // name.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii).value_or(std::string());
  // Compared after the mapping to ASCII, so "LOCALHOST" in a file URL also counts as having no
  // host.
  if (scheme == "file" && *ascii == "localhost") return {};
  return *ascii;
}

}  // namespace mvl
