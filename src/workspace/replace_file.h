#pragma once
// Replacing a stored file through a named temporary file in its folder: the
// shared last step of the configuration and linked-roots writers, whose
// temporary names differ (see their headers).

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

enum class OnRenameFailure { remove_temp, keep_temp };

// Writes `bytes` to `temp` (created or truncated; kept when the write
// fails), then renames it over `target`. Errors are the I/O error's text.
Status replace_file_via(const std::filesystem::path& temp, const std::filesystem::path& target,
                        std::string_view bytes, OnRenameFailure on_rename_failure);

}  // namespace mvl
