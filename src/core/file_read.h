#pragma once
// Reading whole files. Errors are the I/O error's text (core/errors.h).

#include <filesystem>
#include <string>

#include "core/result.h"

namespace mvl {

// The file's bytes.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The file's bytes when they are valid UTF-8, else
// "stream did not contain valid UTF-8".
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace mvl
