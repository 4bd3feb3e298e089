#pragma once
// Error texts for failures of the file system and of the desktop shell.
//
// An I/O error that the operating system reports displays as the system's
// message for the error number, then " (os error N)":
//   "No such file or directory (os error 2)"
// The message is the C library's fixed English description, whatever the
// locale, so the same failure always gives the same text. An I/O error that
// does not come from the system (it has its own message) displays that
// message alone. The front end shows these texts as they are.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace mvl {

// The text that a file read as text gives when its bytes are not UTF-8.
inline constexpr std::string_view kInvalidUtf8StreamText = "stream did not contain valid UTF-8";

// "<system message> (os error N)" for a system error number.
std::string os_error_text(int errnum);
// That text as an error, with its code (ENOENT not_found, EEXIST exists,
// EFBIG too_large, every other number other).
Error os_error(int errnum);
// The same for an I/O error of the standard library.
Error io_error(const std::error_code& error);
// The display text of an I/O error: os_error_text for the system and generic
// categories, the category's own message for any other.
std::string io_error_to_string(const std::error_code& error);
// The same for a caught exception of the standard library (the paths of a
// std::filesystem::filesystem_error are not part of the text).
std::string io_error_to_string(const std::system_error& error);

// The desktop shell's own message for a failed window or web view operation.
std::string window_error_to_string(std::string_view shell_message);

// Removes `path` (a temporary file whose rename failed), ignoring whether the
// removal works, and returns the display text of `error` (the rename's).
std::string remove_file_and_error_text(const std::filesystem::path& path,
                                       const std::error_code& error);

// Always "no_tasks_file", whatever the error was.
std::string no_tasks_file_error(const std::error_code& error);

}  // namespace mvl
