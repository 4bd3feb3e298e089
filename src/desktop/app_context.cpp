/*
 * Builds the description of the program once from the embedded tables, and answers the checks made
 * against it. build_app_context refuses to finish without a valid version, both icons and an index
 * page, then derives the policy of each page from that page's own inline scripts. check_grant and
 * url_in_scope read the finished grant, and response_policy picks the stored policy for a file.
 * The context keeps views into the asset and icon tables, so these must outlive it.
 */
#include "desktop/app_context.h"

#include <algorithm>
#include <string>

#include "desktop/shell_operations.h"

namespace mvl {
namespace {

bool listed(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Grant program_grant() {
  Grant g;
  // Never `login`: the portal's page has no bridge, and one added there by
  // mistake would still be refused.
  g.views = {"dashboard", "editor", "main", "settings", "sidebar"};
  g.operations = shell_operation_names();
  g.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return g;
}

}  // namespace

std::string app_page_uri(std::string_view page) {
  std::string uri(kAppOrigin);
  if (!page.starts_with('/')) uri.push_back('/');
  uri.append(page);
  return uri;
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t i = 0;
  // Each round reads one number, and from the second on the dot before it. "0.1.0" gives 0, 1, 0;
  // "1.02.3" fails at the leading zero of "02", while a lone "0" passes.
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return Error{"invalid version: " + std::string(text)};
      ++i;
    }
    const std::size_t start = i;
    unsigned long value = 0;
    // At most nine digits are taken, so the value stays within 999999999 and fits a 32-bit
    // unsigned. A tenth digit is left unread and then fails as a missing dot or as trailing text.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || (digits > 1 && text[start] == '0')) {
      return Error{"invalid version: " + std::string(text)};
    }
    parts[part] = static_cast<unsigned>(value);
  }
  if (i != text.size()) return Error{"invalid version: " + std::string(text)};
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

Status check_grant(const Grant& grant, std::string_view operation, std::string_view view,
                   std::string_view page_uri) {
  // The origin is tested before the view's label, so a foreign page is refused even inside a
  // listed view.
  if (!is_app_uri(page_uri)) return Error{"calls are accepted only from the program's own pages"};
  if (!listed(grant.views, view)) {
    return Error{"the web view `" + std::string(view) + "` may not call the program"};
  }
  // An empty operation stands for a program command and passes here once page and view are
  // accepted.
  if (!operation.empty() && !listed(grant.operations, operation)) {
    return Error{std::string(operation) + " not allowed"};
  }
  return {};
}

bool url_in_scope(const Grant& grant, std::string_view url) {
  for (const auto& pattern : grant.url_scope) {
    std::string_view p = pattern;
    if (p.ends_with('*')) {
      // The star is cut off and the rest compared as a prefix, case included: "mailto:*" admits
      // "mailto:a@b" but not "MAILTO:a@b".
      if (url.starts_with(p.substr(0, p.size() - 1))) return true;
    } else if (url == p) {
      return true;
    }
  }
  return false;
}

Result<AppContext> build_app_context(std::span<const EmbeddedFile> assets,
                                     std::span<const EmbeddedFile> icons,
                                     std::vector<std::string> connect_origins) {
  AppContext c;
  c.product_name = "Mervoline";
  c.version = "0.1.0";
  auto version = parse_semantic_version(c.version);
  if (!version) return std::move(version).take_error();
  c.semantic_version = *version;
  c.identifier = "io.mervoline.desktop";
  c.description = "Mervoline Desktop — sync knowledge cards to local files";
  c.package_name = "mervoline";

  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/mervoline.svg"};
  const EmbeddedFile* window_icon = find_embedded(icons, "/32x32.png");
  const EmbeddedFile* tray_icon = find_embedded(icons, "/tray.png");
  if (window_icon == nullptr || tray_icon == nullptr) {
    return Error{"the program's icons are missing from the build"};
  }
  // These are views of the table's bytes, not copies.
  c.default_window_icon = window_icon->bytes();
  c.tray_icon = tray_icon->bytes();

  c.assets = assets;
  if (find_embedded(assets, "/index.html") == nullptr) {
    return Error{"the embedded front end has no /index.html"};
  }
  c.grant = program_grant();

  // Files that are not pages get the policy without script digests; response_policy falls back to
  // it.
  c.base_policy = content_security_policy({}, connect_origins);
  for (const auto& file : assets) {
    if (ends_with(file.path, ".js") || ends_with(file.path, ".mjs")) {
      // The table is sorted by path, and walking it in order gives script_digests the same order.
      c.script_digests.emplace_back(std::string(file.path), csp_sha256_source(file.bytes()));
    } else if (ends_with(file.path, ".html")) {
      InlineDigests digests = inline_digests(file.bytes());
      c.page_policies.emplace(std::string(file.path),
                              content_security_policy(digests.scripts, connect_origins));
      // The digests are moved away last, because the page policy above still reads
      // digests.scripts.
      c.inline_digests.emplace(std::string(file.path), std::move(digests));
    }
  }
  return c;
}

const std::string& response_policy(const AppContext& context, const EmbeddedFile& file) {
  // The map's transparent comparison lets the path be looked up as a view. The result refers into
  // the context and is valid as long as the context is.
  auto it = context.page_policies.find(file.path);
  return it == context.page_policies.end() ? context.base_policy : it->second;
}

}  // namespace mvl
