/*
 * Finds embedded files for request paths, names their content type, and builds the
 * Content-Security-Policy. For a page, inline_digests scans the HTML with a small tag reader, not
 * a full parser, and hashes the text of each inline script and style. The script digests then go
 * into content_security_policy, which lets the browser run exactly those inline scripts. Lookup is
 * a binary search, so it depends on the table being sorted by path.
 */
#include "desktop/assets.h"
#include "core/text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace mvl {
namespace {

// Only the text is lowered, so `word` must be given in lower case.
bool iequals_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (iequals_at(text, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of the start tag that begins at `at` (the index after its '>'),
// and whether it carries a `src` attribute.
struct StartTag {
  std::size_t end = std::string_view::npos;
  bool has_src = false;
};

// Walks the attributes one by one instead of searching for the next '>', since a quoted value may
// contain one. In `<script data-x="a>b" src="/m.js">` the tag ends at the last '>' and has_src is
// set. If the tag is not closed, `end` stays npos.
StartTag read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag;
  std::size_t i = at + 1;
  while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/') ++i;  // name
  while (i < html.size()) {
    const char c = html[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      ++i;
    }
    const std::string_view name = html.substr(name_start, i - name_start);
    // The whole name is compared, so `data-src` or `srcset` does not count as `src`.
    if (name.size() == 3 && iequals_at(name, 0, "src")) tag.has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i];
        const std::size_t close = html.find(quote, i + 1);
        if (close == std::string_view::npos) return tag;
        // Jumping past the closing quote keeps a '>' or the word src inside the value from being
        // read as markup.
        i = close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return tag;
}

// Collects the text of every `element` without a src attribute.
void collect_inline(std::string_view html, std::string_view element, bool skip_with_src,
                    std::vector<std::string>& out) {
  std::string open = "<";
  open += element;
  std::string close = "</";
  close += element;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t comment = html.find("<!--", i);
    const std::size_t tag_at = ifind(html, open, i);
    if (tag_at == std::string_view::npos) return;
    // A comment that opens before the next tag is skipped whole, so a script commented out adds no
    // digest. Without its end, the rest of the page is comment and the scan stops.
    if (comment != std::string_view::npos && comment < tag_at) {
      const std::size_t comment_end = html.find("-->", comment + 4);
      if (comment_end == std::string_view::npos) return;
      i = comment_end + 3;
      continue;
    }
    const std::size_t after_name = tag_at + open.size();
    // The name must end here: searching for "<style" also finds "<styled>", which is passed over.
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
        html[after_name] != '/') {
      i = after_name;  // another element whose name starts the same way
      continue;
    }
    const StartTag tag = read_start_tag(html, tag_at);
    if (tag.end == std::string_view::npos) return;
    // The content is raw text up to the next closing tag, so a "<!--" or a '<' within a script is
    // not taken for markup; the scan resumes behind that closing tag.
    const std::size_t end = ifind(html, close, tag.end);
    if (end == std::string_view::npos) return;
    if (!(skip_with_src && tag.has_src)) {
      // The digest covers the exact text between the tags, spaces and line breaks included. The
      // browser hashes the same bytes, so a trimmed or rewritten text would no longer match.
      out.push_back(csp_sha256_source(html.substr(tag.end, end - tag.end)));
    }
    i = end + close.size();
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
  // lower_bound gives the first path not less than the one sought, which may be a different file;
  // hence the equality test below.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> table, std::string_view path) {
  if (const auto* hit = find_embedded(table, path)) return hit;
  const std::string page = std::string(path) + ".html";
  if (const auto* hit = find_embedded(table, page)) return hit;
  // Trailing slashes are dropped before "/index.html" is added: "/docs/" looks for
  // "/docs/index.html", and "/" becomes empty and looks for "/index.html".
  std::string_view folder = path;
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return find_embedded(table, std::string(folder) + "/index.html");
}

std::string_view mime_type_for(std::string_view path) {
  struct Type {
    std::string_view ending;
    std::string_view mime;
  };
  static constexpr std::array<Type, 15> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& t : types) {
    // The name must be longer than the ending, so a file called just ".js" gets the general type.
    // The comparison is case-sensitive.
    if (ends_with(name, t.ending) && name.size() > t.ending.size()) return t.mime;
  }
  return "application/octet-stream";
}

std::string csp_sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 turns each 3 bytes, the last group padded, into 4 characters: 32 bytes make 11 groups
  // and 44 characters, plus one byte for the NUL that EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

InlineDigests inline_digests(std::string_view html) {
  InlineDigests digests;
  collect_inline(html, "script", true, digests.scripts);
  // A src attribute has no meaning on a style element, so it does not exclude one here.
  collect_inline(html, "style", false, digests.styles);
  return digests;
}

std::string content_security_policy(std::span<const std::string> script_digests,
                                    std::span<const std::string> connect_origins) {
  std::string csp = "default-src 'self'; script-src 'self'";
  for (const auto& d : script_digests) csp += " " + d;
  // No style digests are added, because browsers ignore 'unsafe-inline' once a directive holds a
  // hash, and styles inserted at run time would then be blocked. The text ends inside connect-src
  // so that the origins below extend it.
  csp +=
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:;"
      " font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'";
  for (const auto& o : connect_origins) {
    // An origin that could end the directive or start another is left out.
    if (o.empty() || o.find_first_of(" \t\r\n;,'") != std::string::npos) continue;
    csp += " " + o;
  }
  // base-uri, form-action and frame-ancestors do not fall back to default-src, so they have to be
  // spelled out.
  csp +=
      "; object-src 'none'; frame-src 'none'; worker-src 'self';"
      " base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return csp;
}

}  // namespace mvl
