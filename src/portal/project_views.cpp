/*
 * Passes on the portal's listing of a shared project and builds previews of single files. A
 * preview takes two requests: the portal first describes the file, then a text file within the
 * limit is downloaded from the address in that description. The kind is decided from name and
 * claimed size before the download, and can still change to "too_large" or "binary" once the real
 * bytes are seen. Those outcomes are successful previews without text, while refused, broken or
 * mismatching downloads are errors.
 */
#include "portal/project_views.h"

#include <fmt/format.h>

#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "portal/reports.h"

namespace mvl {

namespace {

// Entries must be lower case and without the dot, because `preview_kind` lowers the extension and
// compares it exactly.
constexpr std::string_view kTextExtensions[] = {"md",   "markdown", "txt", "csv",  "tsv",
                                                "json", "yaml",     "yml", "toml", "html",
                                                "htm",  "xml",      "svg", "log",  "ini"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The answer's "sizeBytes" when it is a non-negative JSON integer.
std::optional<std::uint64_t> answer_size(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("sizeBytes");
  if (it == answer.end()) return std::nullopt;
  // Unsigned values are taken first, so sizes beyond the signed 64-bit range survive; the signed
  // branch then admits only zero and above. A size such as -1, 12.5 or "12" gives none.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clean_relative_path(std::string_view path) {
  const std::string_view trimmed = trim_whitespace(path);
  // The checks run on the trimmed text, so leading blanks cannot hide a slash: " /a" is refused
  // like "/a".
  if (trimmed.empty() || trimmed.front() == '/') return std::nullopt;
  if (trimmed.find('\\') != std::string_view::npos ||
      trimmed.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = trimmed.find('/', start);
    const std::string_view segment = trimmed.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing slash is caught here too: for "a/" the second round starts at the end of the text
    // and yields an empty segment. "a//b" fails the same way, while "a/..b" passes because only
    // whole segments are compared.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(trimmed);
}

std::string preview_kind(std::string_view path, std::uint64_t size) {
  const char* sized = size <= kPreviewLimit ? "text" : "too_large";
  // The last dot of the whole path is used, so it may lie in a folder name: "v1.2/README" gives
  // the extension "2/readme", which matches nothing, and the file name check below then makes it
  // text. "archive." has no extension but a dot in its name, so it is binary.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < path.size()) {
    const std::string extension = ascii_lower(path.substr(dot + 1));
    for (const std::string_view known : kTextExtensions) {
      if (extension == known) return sized;
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.find('.') != std::string_view::npos) return "binary";
  return sized;
}

std::optional<std::string> text_if_utf8(std::string_view bytes) {
  // NUL is itself valid UTF-8 and so needs its own test.
  if (bytes.find('\0') != std::string_view::npos || !unicode::is_valid_utf8(bytes))
    return std::nullopt;
  return std::string(bytes);
}

Result<json::Value> project_view(CommandContext& ctx, std::int64_t cloud_id,
                                 const std::optional<std::string>& cursor) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(cloud_id));
  QueryPairs query;
  if (cursor) query.emplace_back("cursor", *cursor);
  return desktop_call(ctx, "GET", fmt::format("projects/{}/view", id), query, std::nullopt);
}

Result<FilePreview> preview_from_answer(const ApiClient& client, std::string rel_path,
                                        const json::Value& answer) {
  FilePreview out;
  out.rel_path = std::move(rel_path);
  out.size_bytes = answer_size(answer);
  // Size 0 is within the limit, so `preview_kind` judges by the name alone here.
  if (!out.size_bytes) {
    // A text file of unknown size is not downloaded.
    out.kind = preview_kind(out.rel_path, 0) == "binary" ? "binary" : "too_large";
    return out;
  }
  out.kind = preview_kind(out.rel_path, *out.size_bytes);
  if (out.kind != "text") return out;

  const json::Value* url = json::member(answer, "url");
  if (url == nullptr || !url->is_string()) return Error{"file_not_found"};
  HttpRequest request;
  request.url = url->get<std::string>();
  // The size judged above was only the portal's claim; this bounds what is really read.
  request.max_body = kPreviewLimit;
  const HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{send_error_text(outcome.failure)};
  const HttpResponse& file = *outcome.response;
  if (std::optional<std::string> refused = portal_status_error(file.status)) return Error{*refused};
  // This comes before the hash check, since an incomplete body could not match the hash of the
  // whole file. `size_bytes` keeps the portal's figure.
  if (file.over_limit) {
    out.kind = "too_large";
    return out;
  }
  if (file.body_error) {
    log_line("[project-view] download broke off: {}", *file.body_error);
    return Error{"unknown"};
  }
  const json::Value* hash = json::member(answer, "contentHash");
  // A hash that is absent, not a string or empty skips the comparison; case is ignored because hex
  // digits may come in either.
  if (hash != nullptr && hash->is_string() && !hash->get<std::string>().empty() &&
      !equal_ignoring_ascii_case(blake3_hex(file.body), hash->get<std::string>())) {
    return Error{"hash_mismatch"};
  }
  // Decoding follows the hash check, so a damaged text file is reported as a mismatch and not
  // shown as binary.
  out.text = text_if_utf8(file.body);
  if (!out.text) out.kind = "binary";
  return out;
}

Result<FilePreview> project_view_file(CommandContext& ctx, std::int64_t cloud_id,
                                      const std::string& path) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(cloud_id));
  // The path is checked before a client is made, and its trimmed form is both sent and returned in
  // the preview.
  std::optional<std::string> rel_path = clean_relative_path(path);
  if (!rel_path) return Error{"invalid_path"};
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, std::nullopt));
  MVL_ASSIGN_OR_RETURN(json::Value answer,
                       desktop_request(client, "GET", fmt::format("projects/{}/view/file", id),
                                       {{"path", *rel_path}}, std::nullopt));
  return preview_from_answer(client, std::move(*rel_path), answer);
}

}  // namespace mvl
