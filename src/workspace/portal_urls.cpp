/*
 * Decides which portal addresses the program accepts. Each lookup rebuilds the list from the
 * built-in constants and, when it passes the loopback parser, the environment value. The parser
 * strips trailing slashes, cuts off the scheme, splits host from port and hands the host to the
 * loopback test; a value that fails a step comes out empty and stays off the list.
 */
#include "workspace/portal_urls.h"
#include "core/text.h"

#include <cstdlib>

namespace mvl {

namespace {

// One decimal number of 1 to `max_digits` digits, at most `max`.
bool is_decimal(std::string_view text, std::size_t max_digits, unsigned long max) {
  // Bounding the length first keeps the sum from overflowing. Leading zeros pass, so "007" is 7.
  if (text.empty() || text.size() > max_digits) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= max;
}

// Port 0 is refused in any spelling, "0" or "00000", while "00080" passes.
bool is_port(std::string_view text) {
  return is_decimal(text, 5, 65535) && text.find_first_not_of('0') != std::string_view::npos;
}

// Needs four parts: "127.1" stops at two and "127.0.0.1." ends in an empty part, so both fail.
bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  std::string_view first;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!is_decimal(part, 3, 255)) return false;
    if (parts == 0) first = part;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == "127";
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return ascii_iequals(host, "localhost") || host == "[::1]" || is_ipv4_loopback(host);
}

std::string loopback_base_url(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::string_view rest;
  if (text.starts_with("http://")) rest = text.substr(7);
  else if (text.starts_with("https://")) rest = text.substr(8);
  else return {};
  if (rest.find_first_of("/?#@\\") != std::string_view::npos) return {};

  std::string_view host = rest;
  // Brackets come first because an IPv6 host has colons of its own, which the port split below
  // would cut at.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty() && !(after.front() == ':' && is_port(after.substr(1)))) return {};
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) return {};
    host = host.substr(0, colon);
  }
  if (!is_loopback_host(host)) return {};
  return std::string(text);
}

std::vector<std::string> known_portal_urls() {
  std::vector<std::string> urls{std::string(kProductionPortalUrl), std::string(kPortalAppUrl),
                                std::string(kStagingPortalAppUrl), std::string(kStagingPortalUrl)};
  if (const char* dev = std::getenv("MVL_PORTAL_URL")) {
    std::string local = loopback_base_url(dev);
    if (!local.empty()) urls.push_back(std::move(local));
  }
  return urls;
}

// Nothing is normalised here: a known address with a slash added is unknown.
bool is_known_portal_url(std::string_view url) {
  for (const std::string& known : known_portal_urls()) {
    if (known == url) return true;
  }
  return false;
}

}  // namespace mvl
