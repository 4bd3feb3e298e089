#pragma once
// Read-only looks into the portal's copy of a shared project: the listing,
// page by page (`project_view`, the portal's answer passed on unchanged), and
// the preview of one file (`project_view_file`).
//
// A preview is judged from the file's name and the portal's size before
// anything is downloaded: binary files and files above the preview limit
// (2 MiB, a file of exactly that size still counts) are never fetched. A text
// file is fetched from the address the portal hands out, as a plain GET with
// none of the portal's credentials (no bearer token, no team header), through
// the portal client's HTTP rules (https, or http to this computer; bounded
// time-outs), reading at most the limit. Its bytes must match the portal's
// BLAKE3 "contentHash" (compared ignoring ASCII case; an empty hash is not
// checked). Bytes that are not UTF-8 or hold a NUL byte are "binary".
//
// Error texts: "invalid_input" (cloud id below 1), "invalid_path" (see
// clean_relative_path), both with nothing sent; "Unauthorized" without a
// desktop token; the portal client's texts; "file_not_found" (a text file
// without a "url"); "unknown" for a download that broke off;
// "hash_mismatch". Callers: the project-view commands, on task threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/api_client.h"

namespace mvl {

// 2 MiB.
inline constexpr std::uint64_t kPreviewLimit = 2'097'152;

// The trimmed path, or none when it is empty, absolute, holds a backslash or
// a NUL, or has an empty, "." or ".." segment.
std::optional<std::string> clean_relative_path(std::string_view path);

// "text", "binary" or "too_large" from the path's extension (the text after
// the path's last '.', lower-cased) and the size; a file name without any
// '.' counts as text.
std::string preview_kind(std::string_view path, std::uint64_t size);

// The bytes as text when they are valid UTF-8 without a NUL byte.
std::optional<std::string> text_if_utf8(std::string_view bytes);

struct FilePreview {
  std::string rel_path;
  std::optional<std::uint64_t> size_bytes;
  std::string kind;
  std::optional<std::string> text;

  bool operator==(const FilePreview&) const = default;
};

constexpr auto json_record(FilePreview*) {
  using R = FilePreview;
  using namespace json::fields;
  return record("FilePreview", required("relPath", &R::rel_path),
                nullable("sizeBytes", &R::size_bytes), required("kind", &R::kind),
                nullable("text", &R::text));
}

// GET projects/{cloud_id}/view, with ("cursor", cursor) when one is given
// (an empty cursor included).
Result<json::Value> project_view(CommandContext& ctx, std::int64_t cloud_id,
                                 const std::optional<std::string>& cursor);

// The portal's file answer for `path`, then the bounded download when the
// file is text (see the header comment).
Result<FilePreview> project_view_file(CommandContext& ctx, std::int64_t cloud_id,
                                      const std::string& path);

// The download step alone, on the client of the portal request: `answer` is
// the portal's file answer. Exposed for the tests.
Result<FilePreview> preview_from_answer(const ApiClient& client, std::string rel_path,
                                        const json::Value& answer);

}  // namespace mvl
