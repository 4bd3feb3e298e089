#pragma once
// Whole-file writes of the program's own state files (`<folder>/.mervoline/
// ...` and the like): the file is replaced atomically beneath the folder
// that holds the state folder, through the module's writer, with no link on
// the way, and a temporary of the older "<stem>.tmp" naming left by a killed
// write is removed. Readers see the old file or the new one, never part.
// Any subsystem may call it; it holds no state.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

// The folder that holds the state folder a path names
// (`<folder>/.mervoline/...`); the path's own folder when it names none.
std::filesystem::path state_owner(const std::filesystem::path& path);

// Writes `bytes` as the whole of `path` (its folders made as needed).
Status write_tmp_rename(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mvl
