#pragma once
// The application context: the description of the desktop program that is
// compiled into it and handed to the desktop shell at start. Data only.
//
//   identity   product name "Mervoline", version 0.1.0, identifier
//              "io.mervoline.desktop", description, package name
//   front end  the embedded files (desktop/assets.h), served from the
//              program's own scheme at mervoline://app/<path>
//   icons      the package icons and the default window icon (PNG bytes)
//   grant      what the pages may call: every program command and the shell
//              operations of desktop/shell_operations.h ("<group>|<operation>"),
//              only from pages of our own scheme in the listed web views;
//              addresses that the opener may open are limited to mailto:,
//              tel:, http: and https:
//   digests    the SHA-256 digests (CSP source expressions) of every script
//              file, and per page of its inline scripts and styles
//   policies   the Content-Security-Policy of every response
//
// `build_app_context` runs once, on a thread of its own, before the event
// loop; any thread may read the finished context.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "desktop/assets.h"

namespace mvl {

inline constexpr std::string_view kAppScheme = "mervoline";
inline constexpr std::string_view kAppOrigin = "mervoline://app";

// "mervoline://app/dashboard.html" for "dashboard.html" or "/dashboard.html".
std::string app_page_uri(std::string_view page);
// Whether `uri` is a page of our own scheme and host.
bool is_app_uri(std::string_view uri);

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};
// "major.minor.patch" in plain decimal digits (no leading zeros).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct Grant {
  std::vector<std::string> views;       // labels of the calling web views
  std::vector<std::string> operations;  // shell operations, "<group>|<operation>"
  std::vector<std::string> url_scope;   // patterns of opener|open_url; '*' ends a pattern
};

// Whether a call may run: the page must come from our scheme and its web
// view's label be listed. `operation` is a shell operation or empty for a
// program command (all of which are granted). The error text is what the
// page's call fails with.
Status check_grant(const Grant& grant, std::string_view operation, std::string_view view,
                   std::string_view page_uri);
// Whether the opener may open this address.
bool url_in_scope(const Grant& grant, std::string_view url);

struct AppContext {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
  std::string description;
  std::string package_name;

  std::vector<std::string> bundle_icons;
  std::string_view default_window_icon;  // PNG, 32 by 32
  std::string_view tray_icon;            // PNG, 44 by 44, white glyph

  std::span<const EmbeddedFile> assets;
  Grant grant;
  // Script files in path order: (path, digest source expression).
  std::vector<std::pair<std::string, std::string>> script_digests;
  // Pages: path -> digests of their inline scripts and styles.
  std::map<std::string, InlineDigests, std::less<>> inline_digests;

  // The policy of files that are not pages, and of each page.
  std::string base_policy;
  std::map<std::string, std::string, std::less<>> page_policies;
};

// Builds the context over the given front end and icon tables; the pages
// may reach `connect_origins` over the network.
Result<AppContext> build_app_context(std::span<const EmbeddedFile> assets,
                                     std::span<const EmbeddedFile> icons,
                                     std::vector<std::string> connect_origins);

// The Content-Security-Policy of the response that serves `file`.
const std::string& response_policy(const AppContext& context, const EmbeddedFile& file);

}  // namespace mvl
