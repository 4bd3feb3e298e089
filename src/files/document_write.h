#pragma once
// The one whole write beneath a root that is not bounded as a text: an
// exported document (DOCX, PDF), which no reader of the program takes
// whole and which may be larger than a text file's bound. It goes through
// the module's writer like any other (temporary sibling, rename, no link
// out of `root`), streamed from the bytes given. Any thread; errors are
// texts (files/root.h).

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl::files {

// Writes `bytes` as the whole of `path`, which lies inside `root`.
Status write_document(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::string_view bytes);

}  // namespace mvl::files
