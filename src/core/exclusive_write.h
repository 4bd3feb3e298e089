#pragma once
// Writes that never replace an existing file: a file created only when its
// name is free, and a rename that refuses a taken target. A writer that
// probes for a free name and then writes uses these, so that a name taken
// between the probe and the write fails instead of being overwritten.
//
// Errors are the I/O error's text; a taken name gives
// "File exists (os error 17)". Any thread may call them.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

// Creates `path` only when no entry of that name exists and writes `bytes`:
// the bytes go to a temporary beside it (synced), which then takes the name
// without replacing anything (RENAME_NOREPLACE), so the name never holds a
// part of them; a failure removes the temporary.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` unless an entry named `to` exists
// (renameat2 with RENAME_NOREPLACE).
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace mvl
