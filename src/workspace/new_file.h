#pragma once
// Writing files that must not exist yet: the documents and agent files that
// scaffolding lays down only where nothing is in the way.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

// True when the file system has an entry at `path`, whatever it is (a link
// is not followed, so a dangling link counts as an entry).
bool path_has_entry(const std::filesystem::path& path);

// Creates `path` as a new file holding `bytes`. Fails when anything already
// exists at the path (never writes through a link); when writing fails the
// new file is removed again, so a half-written file is never left behind to
// count as present later. The parent folder must exist. Errors are the I/O
// error's text.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mvl
