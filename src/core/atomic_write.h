#pragma once
// Whole-file writes that never leave the target half-written, for the
// modules below the file module (files/root.h, which every other module
// uses: its writer names its temporary the same way).
//
// The new content goes to the hidden sibling ".<name>.tmp" in the target's
// own folder (for TASKS.md: .TASKS.md.tmp), which then replaces the target
// through a rename. The target changes only through that rename, so it keeps
// its old content on every failure; when the rename fails the sibling is
// deleted. The content is synced to the disk before the rename and the
// folder after it, so a power cut leaves the old or the new content, never
// an empty file; a temporary name that is a link is never written through.
// The sibling's name is fixed per target: callers that may write one
// file from two threads serialise those writes themselves.
//
// No writer creates missing folders. Errors are the I/O error's text
// ("No such file or directory (os error 2)").

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

// The temporary sibling of `path`: its final name component N (invalid UTF-8
// replaced by U+FFFD, empty when there is none) becomes ".N.tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// Writes `bytes` to the temporary sibling (created or truncated), then
// renames it over `path`.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// As write_atomic for a text; "bad_file_path" (nothing written) when the
// path has no final name component ("", "/", "a/..") or that component is
// not valid UTF-8.
Status write_string_atomic(const std::filesystem::path& path, std::string_view text);

// As write_atomic, for secrets: the temporary sibling is created afresh with
// mode 0600 before any byte is written (a stale sibling is removed first,
// links are not followed), so the target is 0600 from the rename on.
Status write_atomic_private(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and its missing parents and sets the mode of `dir` to 0700
// (the folder of secrets).
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace mvl
