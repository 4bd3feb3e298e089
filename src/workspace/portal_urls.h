#pragma once
// The portal base URLs the program knows.
//
// Four addresses are built in (each overridable at build time with a
// compile definition of the same name):
//
//   MVL_PORTAL_PRODUCTION_URL       https://crewvault.app   (default and fallback)
//   MVL_PORTAL_APP_URL              https://app.crewvault.app
//   MVL_PORTAL_STAGING_APP_URL      https://app.staging.crewvault.app
//   MVL_PORTAL_STAGING_URL          https://staging.crewvault.app
//
// Each is a secure address of a host alone: no path, no trailing slash.
// For local development and tests the environment variable MVL_PORTAL_URL
// may add a fifth: it counts only when it is an `http` or `https` URL of a
// loopback host (localhost, 127.0.0.0/8, [::1]) with an optional port and no
// path, query, fragment or user part (trailing slashes are dropped). Any
// other value is ignored. The variable is read on every call.
//
// Comparisons with the known URLs are exact, byte for byte.

#include <string>
#include <string_view>
#include <vector>

#ifndef MVL_PORTAL_PRODUCTION_URL
#define MVL_PORTAL_PRODUCTION_URL "https://crewvault.app"
#endif
#ifndef MVL_PORTAL_APP_URL
#define MVL_PORTAL_APP_URL "https://app.crewvault.app"
#endif
#ifndef MVL_PORTAL_STAGING_APP_URL
#define MVL_PORTAL_STAGING_APP_URL "https://app.staging.crewvault.app"
#endif
#ifndef MVL_PORTAL_STAGING_URL
#define MVL_PORTAL_STAGING_URL "https://staging.crewvault.app"
#endif

namespace mvl {

inline constexpr std::string_view kProductionPortalUrl = MVL_PORTAL_PRODUCTION_URL;
inline constexpr std::string_view kPortalAppUrl = MVL_PORTAL_APP_URL;
inline constexpr std::string_view kStagingPortalAppUrl = MVL_PORTAL_STAGING_APP_URL;
inline constexpr std::string_view kStagingPortalUrl = MVL_PORTAL_STAGING_URL;

// The four built-in URLs, production portal first, then the value of
// MVL_PORTAL_URL when it qualifies (see above).
std::vector<std::string> known_portal_urls();

// Whether `url` is exactly one of `known_portal_urls`.
bool is_known_portal_url(std::string_view url);

// The text without its trailing '/' characters when that is an http(s) URL
// of a loopback host without a path; empty otherwise.
std::string loopback_base_url(std::string_view text);

// Whether `host` (as written in a URL; IPv6 in brackets) is a loopback host:
// "localhost" in any letter case, an IPv4 address 127.x.x.x, or "[::1]".
bool is_loopback_host(std::string_view host);

}  // namespace mvl
