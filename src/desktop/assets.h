#pragma once
// The embedded web front end: the files of the built front end compiled into
// the program, how a request path finds its file, the content type of each
// file, and the Content-Security-Policy of every response.
//
// The table is generated at build time from frontend/dist (cmake/
// EmbedAssets.cmake) and reached through `embedded_assets()` (only the
// desktop program links it); the functions below take a table as argument,
// so they work on any table. Paths start with "/" ("/dashboard.html",
// "/assets/core-1a2b3c4d.js") and the table is sorted by path.
//
// Lookup of a request path: the path itself, then the path with ".html"
// appended, then the path followed by "/index.html"; the first hit wins, so
// "/" serves the settings page. Any other path is not found (the scheme
// answers 404): no page stands in for a missing one. Nothing outside the
// table is ever served.
//
// Policy: scripts only from the table itself plus the SHA-256 digests of the
// page's inline scripts; styles from the table and inline (the editor's
// components add style elements at run time); images, fonts and media from
// the table, data: and blob:; network requests only to the table and the
// given portal origins; no plugins, frames, form targets or base changes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

struct EmbeddedFile {
  std::string_view path;
  const char* data = nullptr;
  std::size_t size = 0;
  std::string_view sha256_hex;  // of the bytes, computed when the table was built

  std::string_view bytes() const { return {data, size}; }
};

// The front end as built into the desktop program, and its icons ("/32x32.png",
// "/128x128.png", "/128x128@2x.png", "/tray.png", "/mervoline.svg").
std::span<const EmbeddedFile> embedded_assets();
std::span<const EmbeddedFile> embedded_icons();

// The file of exactly this path, or null.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view path);

// The file that serves a request path (see above), or null.
const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> table, std::string_view path);

// Content type by file name ending: "text/html; charset=utf-8" for .html,
// "text/javascript; charset=utf-8" for .js and .mjs, "text/css; charset=utf-8",
// "font/woff", "font/woff2", "image/svg+xml", "image/png", "application/json",
// "application/wasm", ...; "application/octet-stream" for anything else.
std::string_view mime_type_for(std::string_view path);

// "'sha256-<standard Base64 of the SHA-256 of text>'".
std::string csp_sha256_source(std::string_view text);

// The digests of the inline scripts and of the inline style elements of an
// HTML page, each as `csp_sha256_source` of the element's exact text.
struct InlineDigests {
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};
InlineDigests inline_digests(std::string_view html);

// The Content-Security-Policy header value for a page whose inline scripts
// have `script_digests`, with network access to `connect_origins`
// ("https://crewvault.app").
std::string content_security_policy(std::span<const std::string> script_digests,
                                    std::span<const std::string> connect_origins);

}  // namespace mvl
