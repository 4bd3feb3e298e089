/*
 * Runs the commands that list a cloud project and preview one of its files against a scripted
 * portal, and checks the path and preview rules on their own. A preview first asks the portal for
 * size, hash and download address, then fetches the bytes from that address. Tests script both
 * answers, issue the command and read the portal's request log, so what was sent counts as much as
 * what came back. Scripts and log entries outlive a single command, so checks look at the newest
 * entry or past a remembered position.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/hash.h"
#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "portal/portal_fixture.h"
#include "portal/project_people.h"
#include "portal/project_views.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class ProjectViewsTest : public WithFakePortal<WorkspaceShellTest> {
 protected:
  // Scripts the portal's file answer for `rel` and the download at /files/x.
  void script_file(const std::string& rel, const json::Value& size, const std::string& bytes,
                   const std::string& hash = "", bool chunked = false) {
    json::Value answer = {{"url", portal_->url() + "/files/x?sig=s3cret"}, {"contentHash", hash}};
    // A discarded value marks a size that is left out of the answer; null would not do, since it
    // would be sent as a field.
    if (!size.is_discarded()) answer["sizeBytes"] = size;
    portal_->script("GET /api/v1/desktop/projects/3/view/file?path=" + form_urlencode(rel),
                    {200, json::dump_compact(answer)});
    // A chunked answer declares no length in advance, so an oversized body shows only while it is
    // being read.
    FakeAnswer file{200, bytes};
    file.chunked = chunked;
    portal_->script("GET /files/x", file);
  }
  Answer preview(const std::string& path) {
    return call("project_view_file",
                json::dump_compact(json::Value{{"cloudId", 3}, {"path", path}}));
  }
  bool downloaded() const {
    for (const auto& r : portal_->log()) {
      if (r.path.rfind("/files/", 0) == 0) return true;
    }
    return false;
  }
};

TEST(ProjectViewRules, RelativePaths) {
  // Each entry breaks one rule: not blank, not absolute, no backslash, and no empty, "." or ".."
  // segment anywhere.
  for (const char* bad :
       {"", "   ", "/a.md", "a\\b.md", "a//b.md", "a/", "./a.md", "a/../b.md", "..", "a/./b"}) {
    EXPECT_EQ(clean_relative_path(bad), std::nullopt) << bad;
  }
  // The explicit length keeps the NUL inside the string; built from the bare literal it would stop
  // at "a".
  EXPECT_EQ(clean_relative_path(std::string("a\0b.md", 6)), std::nullopt);
  EXPECT_EQ(clean_relative_path("notes/a.md"), "notes/a.md");
  // Outer blanks, the no-break space included, are trimmed, while the blank inside the name stays.
  EXPECT_EQ(clean_relative_path(" \u00a0notes/a b.md\t"), "notes/a b.md");
}

TEST(ProjectViewRules, PreviewKinds) {
  struct Case {
    const char* path;
    std::uint64_t size;
    const char* kind;
  };
  // The extension comes from the last segment and ignores case: "dir.old/README" has none and is
  // text, "dir.md/photo.png" is binary. A leading or trailing dot still makes an extension, so
  // ".gitignore" and "x." are binary. The limit itself is allowed and one byte more is too large.
  for (const Case& c :
       {Case{"README", 10, "text"}, Case{"archive.zip", 10, "binary"}, Case{"notes.MD", 10, "text"},
        Case{"dir.old/README", 10, "text"}, Case{".gitignore", 10, "binary"},
        Case{"a.json", kPreviewLimit, "text"}, Case{"a.json", kPreviewLimit + 1, "too_large"},
        Case{"Makefile", kPreviewLimit + 1, "too_large"}, Case{"dir.md/photo.png", 1, "binary"},
        Case{"x.", 1, "binary"}}) {
    EXPECT_EQ(preview_kind(c.path, c.size), c.kind) << c.path << " " << c.size;
  }
  EXPECT_EQ(text_if_utf8("ok ż"), "ok ż");
  // NUL is valid UTF-8, yet it makes the content count as binary.
  EXPECT_EQ(text_if_utf8(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(text_if_utf8("\xff"), std::nullopt);
}

TEST_F(ProjectViewsTest, ListingPassesCursorAndAnswerThrough) {
  EXPECT_EQ(error_of(call("project_view", R"({"cloudId":3})")), "Unauthorized");
  ASSERT_TRUE(write_token_file("tok").ok());
  EXPECT_EQ(error_of(call("project_view", R"({"cloudId":0})")), "invalid_input");
  EXPECT_TRUE(portal_->log().empty());
  portal_->script("GET /api/v1/desktop/projects/3/view",
                  {200, R"({"entries":[{"z":1,"a":2}],"next":"c2"})"});
  EXPECT_EQ(value_of(call("project_view", R"({"cloudId":3})")),
            json::parse(R"({"entries":[{"z":1,"a":2}],"next":"c2"})").value());
  EXPECT_EQ(portal_->log().back().path, "/api/v1/desktop/projects/3/view");
  EXPECT_EQ(portal_->log().back().header("X-Team-Id"), "4");
  // An empty cursor is still a cursor and is sent as such; only an absent one leaves the query
  // out.
  call("project_view", R"({"cloudId":3,"cursor":""})");
  EXPECT_EQ(portal_->log().back().path, "/api/v1/desktop/projects/3/view?cursor=");
  call("project_view", R"({"cloudId":3,"cursor":"a b&c"})");
  EXPECT_EQ(portal_->log().back().path, "/api/v1/desktop/projects/3/view?cursor=a+b%26c");
}

TEST_F(ProjectViewsTest, TextFileIsDownloadedWithoutCredentials) {
  ASSERT_TRUE(write_token_file("tok").ok());
  EXPECT_EQ(error_of(preview("a/../b.md")), "invalid_path");
  EXPECT_EQ(error_of(call("project_view_file", R"({"cloudId":-1,"path":"a.md"})")),
            "invalid_input");
  EXPECT_TRUE(portal_->log().empty());

  // The script and the expected relPath use the trimmed name, so the padded path below must be
  // cleaned before the request is built.
  script_file("README", 10, "0123456789", blake3_hex("0123456789"));
  EXPECT_EQ(
      value_of(preview("  README ")),
      (json::Value{
          {"relPath", "README"}, {"sizeBytes", 10}, {"kind", "text"}, {"text", "0123456789"}}));
  const auto log = portal_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(log[1].path, "/files/x?sig=s3cret");
  // The download address carries its own signature, so the token and team stay with the API
  // request even though both requests go to the same host here.
  EXPECT_FALSE(log[1].has_header("Authorization"));
  EXPECT_FALSE(log[1].has_header("X-Team-Id"));
  EXPECT_NE(log[1].header("accept"), "application/json");
  EXPECT_EQ(log[1].header("User-Agent"), std::string(portal_user_agent()));
}

TEST_F(ProjectViewsTest, PreviewOutcomes) {
  ASSERT_TRUE(write_token_file("tok").ok());
  const std::string limit_text(kPreviewLimit, 'a');
  struct Case {
    const char* name;
    const char* path;
    json::Value size;
    std::string bytes;
    std::string hash;
    bool chunked;
    std::string kind;  // "" when the command fails
    std::string error;
    bool fetched;
  };
  const std::string over(kPreviewLimit + 1, 'a');
  std::string upper = blake3_hex("hello");
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An unusable or excessive size gives "too_large" without a download, but a binary extension is
  // decided first, as the two rows without a size show. A portal that claims 100 bytes and
  // delivers more than the limit is caught during the download. An empty hash skips the
  // comparison.
  const std::vector<Case> cases = {
      {"exact limit", "a.md", kPreviewLimit, limit_text, blake3_hex(limit_text), false, "text", "",
       true},
      {"one byte over the size", "a.md", kPreviewLimit + 1, "x", "", false, "too_large", "", false},
      {"zip", "archive.zip", 10, "x", "", false, "binary", "", false},
      {"longer body, chunked", "a.md", 100, over, "", true, "too_large", "", true},
      {"longer body, declared", "a.md", 100, over, "", false, "too_large", "", true},
      {"upper-case hash", "a.md", 5, "hello", upper, false, "text", "", true},
      {"empty hash", "a.md", 5, "hello", "", false, "text", "", true},
      {"wrong hash", "a.md", 5, "hello", blake3_hex("other"), false, "", "hash_mismatch", true},
      {"NUL byte", "a.md", 3, std::string("a\0b", 3), "", false, "binary", "", true},
      {"bad UTF-8", "a.txt", 1, "\xff", "", false, "binary", "", true},
      {"no size, text", "notes.md", json::Value(json::Value::value_t::discarded), "x", "", false,
       "too_large", "", false},
      {"no size, png", "photo.png", json::Value(json::Value::value_t::discarded), "x", "", false,
       "binary", "", false},
      {"fractional size", "notes.md", 1.5, "x", "", false, "too_large", "", false},
      {"negative size", "notes.md", -1, "x", "", false, "too_large", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_file(c.path, c.size, c.bytes, c.hash, c.chunked);
    // The log grows over the whole table, so only entries from this position on belong to the
    // current row.
    const std::size_t before = portal_->log().size();
    const Answer answer = preview(c.path);
    if (c.kind.empty()) {
      EXPECT_EQ(error_of(answer), c.error);
    } else {
      const json::Value v = value_of(answer);
      EXPECT_EQ(v["kind"], c.kind);
      // The portal's figure is repeated even if the body turned out longer; a missing, fractional
      // or negative size becomes null.
      EXPECT_EQ(v["sizeBytes"], c.size.is_number_integer() && c.size.get<std::int64_t>() >= 0
                                    ? c.size
                                    : json::Value());
      if (c.kind == "text") {
        EXPECT_EQ(v["text"], c.bytes);
      } else {
        EXPECT_TRUE(v["text"].is_null());
      }
    }
    const auto log = portal_->log();
    bool fetched = false;
    for (std::size_t i = before; i < log.size(); ++i)
      fetched |= log[i].path.rfind("/files/", 0) == 0;
    EXPECT_EQ(fetched, c.fetched);
  }
}

TEST_F(ProjectViewsTest, DownloadFailures) {
  ASSERT_TRUE(write_token_file("tok").ok());
  // An answer that names no download address counts as a missing file.
  portal_->script("GET /api/v1/desktop/projects/3/view/file", {200, R"({"sizeBytes":4})"});
  EXPECT_EQ(error_of(preview("a.md")), "file_not_found");
  script_file("a.md", 4, "");
  // Only the download's answer is replaced; the API answer scripted just before still leads to it.
  portal_->script("GET /files/x", {403, ""});
  EXPECT_EQ(error_of(preview("a.md")), "API error: 403 Forbidden");
  portal_->script("GET /files/x", {401, ""});
  EXPECT_EQ(error_of(preview("a.md")), "Unauthorized");
  portal_->script(
      "GET /api/v1/desktop/projects/3/view/file?path=a.md",
      {200, json::dump_compact(json::Value{{"sizeBytes", 4}, {"url", closed_port_url() + "/f"}})});
  EXPECT_EQ(error_of(preview("a.md")), "offline");
  portal_->script("GET /api/v1/desktop/projects/3/view/file?path=a.md",
                  {200, R"({"sizeBytes":4,"url":"ftp://127.0.0.1/f"})"});
  EXPECT_EQ(error_of(preview("a.md")), "offline");  // refused before anything is sent
  // For a 404 the portal's own error text is kept behind the "NotFound:" prefix.
  portal_->script("GET /api/v1/desktop/projects/3/view/file?path=a.md",
                  {404, R"({"error":"gone"})"});
  EXPECT_EQ(error_of(preview("a.md")), "NotFound:gone");
}

}  // namespace
}  // namespace mvl::test
