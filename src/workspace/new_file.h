#pragma once
// Writing files that must not exist yet: the documents and agent files that
// scaffolding lays down only where nothing is in the way. The write itself
// is core/exclusive_write.h's `create_new_file` (never through a link, a
// half-written file removed again).

#include <filesystem>

namespace mvl {

// True when the file system has an entry at `path`, whatever it is (a link
// is not followed, so a dangling link counts as an entry).
bool path_has_entry(const std::filesystem::path& path);

}  // namespace mvl
