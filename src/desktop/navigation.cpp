/*
 * Decides from the text of an address alone where a view may go, and rewrites mail links. Web
 * addresses are reduced to a host and then to an origin with its port always written, so that
 * sign_in_origins and sign_in_may_show can compare plain strings. Our own views are held to an
 * exact page address instead. Mail links are taken apart, decoded, filtered and encoded anew.
 * Nothing is kept between calls, and an address that cannot be read as a web address yields an
 * empty string, which the checks treat as no match.
 */
#include "desktop/navigation.h"

#include <algorithm>
#include <array>

#include "workspace/portal_urls.h"

namespace mvl {
namespace {

// ASCII only, so the result does not depend on the process locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// `prefix` must be given in lower case; only `text` is lowered.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowered(text.substr(0, prefix.size())) == prefix;
}

int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// Decodes once: `%41` gives 4 * 16 + 1 = 65, `A`, while `%2541` gives `%41`. A `%` without two hex
// digits after it stays as it is, and `+` is not read as a blank.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Every byte but the letters, digits, "-._~" and `also` as %XX.
std::string percent_encoded(std::string_view text, std::string_view also) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte above 127 would be negative and index outside kHex. As
    // unsigned, 0xE9 gives 14 and 9, written `%E9`.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' ||
                       (c != '\0' && also.find(c) != std::string_view::npos);
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  // Without this, text of blanks alone would make substr throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string_view without_query_and_fragment(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

std::string web_url_host(std::string_view url) {
  std::string_view rest;
  if (starts_with_nocase(url, "http://")) {
    rest = url.substr(7);
  } else if (starts_with_nocase(url, "https://")) {
    rest = url.substr(8);
  } else {
    return {};
  }
  // A backslash ends the host as a slash does, because browsers read it so in web addresses.
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  // The last `@` ends the user part, which may hold others.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  // Colons inside the brackets belong to the IPv6 host, so the cut at `:` below must not see them.
  // An unclosed bracket gives no host.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string() : lowered(rest.substr(0, close + 1));
  }
  return lowered(rest.substr(0, rest.find(':')));
}

bool is_own_page(std::string_view own_page, std::string_view url) {
  // An unset page matches nothing; otherwise an address that is only a query would equal it once
  // cut.
  return !own_page.empty() && without_query_and_fragment(url) == own_page;
}

bool own_view_may_navigate(std::string_view own_page, std::string_view url, bool clicked) {
  if (is_own_page(own_page, url)) return true;
  // The preview frame's inline document; a link to it would empty the page.
  return url == "about:srcdoc" && !clicked;
}

std::string web_url_origin(std::string_view url) {
  const bool secure = starts_with_nocase(url, "https://");
  if (!secure && !starts_with_nocase(url, "http://")) return {};
  const std::string host = web_url_host(url);
  // This also covers an unclosed bracket, so the search for `]` below succeeds.
  if (host.empty()) return {};
  std::string_view authority = url.substr(secure ? 8 : 7);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // What follows the host: nothing, or ':' and the port.
  const std::size_t host_end =
      authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  std::string_view port = host_end == std::string_view::npos || host_end >= authority.size()
                              ? std::string_view()
                              : authority.substr(host_end);
  // Only a bracketed host can be followed by something else, as in `[::1]x`. A lone `:` passes and
  // means the default port.
  if (!port.empty() && port.front() != ':') return {};
  if (!port.empty()) port.remove_prefix(1);
  unsigned number = secure ? 443 : 80;
  if (!port.empty()) {
    // Five digits reach 99999 at most, so the sum cannot overflow before the range check.
    if (port.size() > 5) return {};
    number = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return {};
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) return {};
  }
  return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(number);
}

std::vector<std::string> sign_in_origins(std::string_view login_url) {
  std::vector<std::string> origins;
  // Adds an address's origin unless it is unreadable, repeated, or `http` on a host that is not
  // loopback. A rejected `login_url` is skipped silently and the known portals are still listed,
  // so the caller has to check it, as open_login_window does.
  auto add = [&origins](std::string_view url) {
    std::string origin = web_url_origin(url);
    if (origin.empty()) return;
    if (!origin.starts_with("https://") && !is_loopback_host(web_url_host(url))) return;
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
      origins.push_back(std::move(origin));
    }
  };
  add(login_url);
  for (const std::string& known : known_portal_urls()) add(known);
  return origins;
}

bool sign_in_may_show(const std::vector<std::string>& origins, std::string_view url) {
  if (url == "about:blank" || url == "about:srcdoc") return true;
  const std::string origin = web_url_origin(url);
  // Both sides come from web_url_origin, so an `https` address without a port matches one that
  // writes 443.
  return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::string safe_mail_link(std::string_view url) {
  if (!starts_with_nocase(url, "mailto:")) return std::string(url);
  std::string_view rest = url.substr(7);
  // The fragment goes first, so a `?` inside it is not taken for the start of a query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  const std::string_view to = rest.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

  static constexpr std::array<std::string_view, 5> kFields = {"to", "cc", "bcc", "subject", "body"};
  // Decoding before encoding gives one spelling: an encoded `?` in the recipients comes out as
  // `%3F` again and cannot open a query.
  std::string out = "mailto:" + percent_encoded(percent_decoded(to), "@,+");
  char separator = '?';
  while (!query.empty()) {
    const std::size_t end = query.find_first_of("&;");
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    const std::string name = lowered(trimmed(percent_decoded(pair.substr(0, equals))));
    // Skipping before the separator is written keeps `?` for the first field that stays:
    // `mailto:x?attach=f;Subject=A%26B` becomes `mailto:x?subject=A%26B`. Empty pairs have an
    // empty name and drop out here too.
    if (std::find(kFields.begin(), kFields.end(), name) == kFields.end()) continue;
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    const bool addresses = name == "to" || name == "cc" || name == "bcc";
    out.push_back(separator);
    out += name;
    out.push_back('=');
    // In subject and body a `+` is written `%2B`, so it cannot be read as a blank.
    out += percent_encoded(percent_decoded(value), addresses ? "@,+" : "");
    separator = '&';
  }
  return out;
}

}  // namespace mvl
