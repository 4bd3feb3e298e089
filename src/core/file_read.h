#pragma once
// Reading whole files. Errors are the I/O error's text (core/errors.h).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

// Reads the file from start to end, handing each piece (up to 64 KiB) to
// `take` in order; for files too large to hold at once.
Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& take);

// The file's bytes.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The file's bytes when they are valid UTF-8, else
// "stream did not contain valid UTF-8".
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace mvl
