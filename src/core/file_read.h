#pragma once
// Reading whole files. Errors are the I/O error's text (core/errors.h).
//
// Every reader here opens only regular files, and opens them without
// blocking: a pipe, a device, a socket or a folder under the name is never
// waited on and never read; it fails with "Invalid argument (os error 22)"
// ("Is a directory (os error 21)" for a folder). Files of the proc and sys
// file systems are refused the same way (their sizes are not their
// contents).

#include <sys/stat.h>
#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

// The largest file that `read_file_text` holds at once; a larger one fails
// with "File too large (os error 27)" before a byte is read.
inline constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{64} << 20;

// Opens `path` for reading when it is a regular file (links followed);
// returns the descriptor (close-on-exec, blocking reads) or the error text.
Result<int> open_regular_file(const std::filesystem::path& path);

// Whether the open descriptor is a regular file outside the proc and sys
// file systems; otherwise the errno that refuses it (EISDIR or EINVAL).
int regular_file_refusal(int fd);
// The same, for a descriptor whose status the caller already holds.
int regular_file_refusal(int fd, const struct stat& st);

// Reads the file from start to end, handing each piece (up to 64 KiB) to
// `take` in order; for files too large to hold at once.
Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& take);

// Reads the open descriptor from where it stands to its end, handing each
// piece (up to 64 KiB) to `take` in order; the descriptor stays open.
Status read_descriptor(int fd, const std::function<void(std::string_view)>& take);

// The file's bytes.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The file's bytes when they are valid UTF-8, else
// "stream did not contain valid UTF-8"; files above `max_bytes` are refused.
Result<std::string> read_file_text(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = kMaxTextFileBytes);

// Whether `path`, links resolved, lies inside `root` (links resolved too):
// a walk that reads file contents never follows a link out of its folder.
// False when either cannot be resolved.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// `read_file_text` of a file whose link, when it is one, resolves inside
// `root`; a link that leads out fails with "outside_folder", unread.
Result<std::string> read_file_text_within(const std::filesystem::path& root,
                                          const std::filesystem::path& path,
                                          std::uint64_t max_bytes = kMaxTextFileBytes);

}  // namespace mvl
