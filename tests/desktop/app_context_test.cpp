/*
 * Checks how the desktop shell serves its embedded pages and what those pages may do. A small
 * sorted file table and icon table go through build_app_context(), which yields the identity, the
 * script digests, the content security policies and the grant that the later tests query. Asset
 * lookup, inline digests and policy text are also tested directly, since the context is put
 * together from them. The tables stay constant, so each test can build its own context.
 */
#include "desktop/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hash.h"
#include "desktop/assets.h"

using namespace mvl;

namespace {

constexpr char kIndex[] = "<!doctype html><title>settings</title>";
// Holds the cases that an inline script scan can get wrong: a script with a src, one inside an
// HTML comment, an upper-case tag with ">" inside a quoted attribute, and a tag whose name merely
// starts with "script". Only the skin line and second() are inline scripts.
constexpr char kDashboard[] =
    "<!doctype html><html><head>"
    "<script>document.documentElement.dataset.skin='classic'</script>"
    "<script type=\"module\" crossorigin src=\"/assets/core-AbCd1234.js\"></script>"
    "<!-- <script>commented()</script> -->"
    "<style>body{margin:0}</style>"
    "<SCRIPT data-x='a>b'>second()</SCRIPT>"
    "<scripts>not a script</scripts>"
    "</head><body><div id=\"root\"></div></body></html>";
constexpr char kScript[] = "export const x = 1;\n";
constexpr char kFont[] = "wOF2";
constexpr char kPng[] = "\x89PNG";

// Sorted by path, as the generated table is.
const EmbeddedFile kTable[] = {
    {"/assets/core-AbCd1234.js", kScript, sizeof(kScript) - 1, ""},
    {"/dashboard.html", kDashboard, sizeof(kDashboard) - 1, ""},
    {"/docs/index.html", kIndex, sizeof(kIndex) - 1, ""},
    {"/fonts/syne-latin.woff2", kFont, sizeof(kFont) - 1, ""},
    {"/index.html", kIndex, sizeof(kIndex) - 1, ""},
};
// The size 4 leaves out the closing NUL of kPng, as sizeof - 1 does in kTable.
const EmbeddedFile kIcons[] = {
    {"/32x32.png", kPng, 4, ""},
    {"/tray.png", kPng, 4, ""},
};

// The one origin passed here is what the policy tests look for under connect-src.
AppContext context() {
  auto c = build_app_context(kTable, kIcons, {"https://crewvault.app"});
  EXPECT_TRUE(c.ok()) << c.error();
  return std::move(c).value();
}

}  // namespace

TEST(Assets, RequestPathsFindPagesAndFolderIndexesOnly) {
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/dashboard.html", "/dashboard.html"},
      {"/dashboard", "/dashboard.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/core-AbCd1234.js", "/assets/core-AbCd1234.js"},
  };
  for (const auto& c : cases) {
    // A request may name the file itself, leave out ".html", or name a folder with or without its
    // closing slash. The empty request counts as "/".
    const EmbeddedFile* hit = resolve_asset(kTable, c.request);
    ASSERT_NE(hit, nullptr) << c.request;
    EXPECT_EQ(hit->path, c.served) << c.request;
  }
  // The plain lookup takes exact paths only; the added ending and the folder index belong to
  // resolve_asset().
  EXPECT_EQ(find_embedded(kTable, "/dashboard"), nullptr);
  // No page stands in for a missing one.
  for (const char* missing :
       {"/nothing/here.js", "/../index.html", "/notes/x.txt", "/index.htm", "/docs/a"}) {
    // Paths are not normalised, so "/../index.html" does not turn into "/index.html".
    EXPECT_EQ(resolve_asset(kTable, missing), nullptr) << missing;
  }
  // The first three entries stop at "/docs/index.html", so "/" has no index page to find.
  EXPECT_EQ(resolve_asset(std::span<const EmbeddedFile>(kTable, 3), "/"), nullptr);
}

TEST(Assets, ContentTypesFollowTheFileEnding) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/core-AbCd1234.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/main.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/inter-v12-latin-100-BQDzDElq.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/assets/inter.woff"), "font/woff");
  EXPECT_EQ(mime_type_for("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/a.png"), "image/png");
  // Without a known ending the type falls back to plain bytes. A dot in a folder name does not
  // count, nor does a name made of nothing but the ending, such as ".js".
  EXPECT_EQ(mime_type_for("/LICENSE"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/folder.js/file"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/.js"), "application/octet-stream");
}

TEST(Assets, DigestsAreBase64Sha256SourceExpressions) {
  // The digest of the empty text, as every CSP implementation spells it.
  EXPECT_EQ(csp_sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const std::string d = csp_sha256_source(kScript);
  // The opening quote and "sha256-" take 8 characters, the base64 of 32 bytes takes 44 and the
  // closing quote 1, which makes 53.
  EXPECT_EQ(d.size(), 53u);
}

TEST(Assets, InlineDigestsCoverInlineScriptsAndStylesOnly) {
  const InlineDigests d = inline_digests(kDashboard);
  // Digests come in document order. The text between the tags is hashed exactly as it stands,
  // because the browser does the same; one added space would give another digest and block the
  // script.
  EXPECT_EQ(d.scripts, (std::vector<std::string>{
                           csp_sha256_source("document.documentElement.dataset.skin='classic'"),
                           csp_sha256_source("second()")}));
  EXPECT_EQ(d.styles, (std::vector<std::string>{csp_sha256_source("body{margin:0}")}));
  EXPECT_TRUE(inline_digests(kIndex).scripts.empty());
  // An unterminated element is no inline script.
  EXPECT_TRUE(inline_digests("<script>alert(1)").scripts.empty());
}

TEST(Assets, PolicyAllowsOnlyOwnScriptsAndTheDigests) {
  const std::vector<std::string> digests = {"'sha256-abc='"};
  const std::vector<std::string> origins = {"https://crewvault.app", "http://x; script-src *",
                                            "http://127.0.0.1:9"};
  // The second origin is left out: its semicolon would end connect-src and its rest would become a
  // directive of its own. The digests go to script-src alone. Styles rely on 'unsafe-inline',
  // which browsers ignore once a hash stands in the same list.
  EXPECT_EQ(content_security_policy(digests, origins),
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; media-src "
            "'self' data: blob:; connect-src 'self' https://crewvault.app http://127.0.0.1:9; "
            "object-src 'none'; frame-src 'none'; worker-src 'self'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
}

TEST(AppContext, IdentityIconsAndDigests) {
  const AppContext c = context();
  EXPECT_EQ(c.product_name, "Mervoline");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.semantic_version.minor, 1u);
  EXPECT_EQ(c.identifier, "io.mervoline.desktop");
  EXPECT_EQ(c.package_name, "mervoline");
  EXPECT_EQ(c.default_window_icon.size(), 4u);
  // Of the five files only the ".js" one gets an entry here; the digests of inline scripts go into
  // the page policies.
  ASSERT_EQ(c.script_digests.size(), 1u);
  EXPECT_EQ(c.script_digests[0].first, "/assets/core-AbCd1234.js");
  // The two digests agree only while the table's size leaves out the closing NUL; counting it
  // would hash one byte more.
  EXPECT_EQ(c.script_digests[0].second, csp_sha256_source(kScript));

  // Each page's policy carries its own inline digests; other files the base.
  const EmbeddedFile& dashboard = *find_embedded(kTable, "/dashboard.html");
  const std::string& policy = response_policy(c, dashboard);
  EXPECT_NE(policy.find(csp_sha256_source("second()")), std::string::npos);
  // The semicolon in the searched text shows that nothing follows the configured origin.
  EXPECT_NE(policy.find("connect-src 'self' https://crewvault.app;"), std::string::npos);
  // This page has no inline script, so its policy equals the base.
  EXPECT_EQ(response_policy(c, *find_embedded(kTable, "/index.html")), c.base_policy);
  EXPECT_EQ(response_policy(c, *find_embedded(kTable, "/fonts/syne-latin.woff2")), c.base_policy);
  // A digest in the base policy would admit one page's inline script on the others.
  EXPECT_EQ(c.base_policy.find("sha256"), std::string::npos);
}

TEST(AppContext, BuildFailsWithoutIconsOrSettingsPage) {
  EXPECT_FALSE(build_app_context(kTable, {}, {}).ok());
  // The shortened table ends before "/index.html", so the settings page is missing although the
  // icons are there.
  EXPECT_FALSE(build_app_context(std::span<const EmbeddedFile>(kTable, 3), kIcons, {}).ok());
}

TEST(AppContext, SemanticVersions) {
  EXPECT_TRUE(parse_semantic_version("0.1.0").ok());
  // Exactly three numbers are needed. A lone 0 is fine, as in "0.1.0", but "01.2.3" fails for its
  // leading zero and "1.2.3 " for its trailing space.
  EXPECT_EQ(parse_semantic_version("10.20.30")->patch, 30u);
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "-1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
  }
}

TEST(AppContext, OnlyOurOwnPagesMayCall) {
  EXPECT_TRUE(is_app_uri("mervoline://app/dashboard.html"));
  EXPECT_TRUE(is_app_uri("mervoline://app"));
  // The host has to end where "app" ends. A bare prefix test would let "app.evil" and "apps"
  // through.
  EXPECT_FALSE(is_app_uri("mervoline://app.evil/dashboard.html"));
  EXPECT_FALSE(is_app_uri("mervoline://apps/x"));
  EXPECT_FALSE(is_app_uri("https://crewvault.app/login"));
  EXPECT_FALSE(is_app_uri("about:blank"));
  EXPECT_FALSE(is_app_uri(""));
  EXPECT_EQ(app_page_uri("dashboard.html"), "mervoline://app/dashboard.html");
  // A leading slash is optional and never doubled.
  EXPECT_EQ(app_page_uri("/index.html"), "mervoline://app/index.html");
}

TEST(AppContext, GrantChecksOriginViewAndOperation) {
  // The grant is held by value, because the context it comes from is gone after this statement.
  const Grant g = context().grant;
  const std::string page = "mervoline://app/dashboard.html";
  // Program commands: any of our pages in a listed view.
  EXPECT_TRUE(check_grant(g, "", "dashboard", page).ok());
  EXPECT_TRUE(check_grant(g, "", "settings", "mervoline://app/index.html").ok());
  // The sign-in window is not listed: even one of our pages in it is refused.
  EXPECT_FALSE(check_grant(g, "", "login", "https://crewvault.app/login").ok());
  EXPECT_FALSE(check_grant(g, "", "login", page).ok());
  EXPECT_FALSE(check_grant(g, "", "stranger", page).ok());
  // Shell operations: only those of the grant.
  for (const char* op :
       {"dialog|open", "dialog|confirm", "event|emit", "event|emit_to", "window|start_dragging",
        "resources|close", "opener|open_url", "autostart|enable"}) {
    // Grants are given per operation, not per group: "window|start_dragging" passes here while
    // "window|close" is refused below.
    EXPECT_TRUE(check_grant(g, op, "dashboard", page).ok()) << op;
  }
  for (const char* op :
       {"window|close", "window|set_position", "webview|create", "shell|execute", "dialog"}) {
    auto s = check_grant(g, op, "dashboard", page);
    ASSERT_FALSE(s.ok()) << op;
    EXPECT_EQ(s.error(), std::string(op) + " not allowed");
  }
}

TEST(AppContext, OpenerScopeAdmitsWebMailAndPhoneAddressesOnly) {
  const Grant g = context().grant;
  for (const char* ok :
       {"https://crewvault.app/x?y", "http://example.org", "mailto:a@b.c", "tel:+48123"}) {
    EXPECT_TRUE(url_in_scope(g, ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "obsidian://open?vault=x", "javascript:alert(1)",
                          "mervoline://app/index.html", "HTTPS://x", "ftp://x", ""}) {
    EXPECT_FALSE(url_in_scope(g, bad)) << bad;
  }
}
