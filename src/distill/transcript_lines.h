#pragma once
// Reading the lines a transcript gained since an offset, a piece at a time:
// only the line being read is held, never the transcript. For the memory
// distillation and the friction log, which keep each transcript's offset in
// their ledgers. Any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace mvl {

// Hands every complete line ("\n"-ended, a final "\r" dropped) of the
// `limit` bytes from `start` to `take`. A line longer than
// kMaxTranscriptLineBytes (core/limits.h) is passed over whole. A last line
// without its end is left for the next read. Answers the offset (from
// `start`) just past the last complete line (0 without one).
Result<std::uint64_t> read_lines_from(const std::filesystem::path& path, std::uint64_t start,
                                      std::uint64_t limit,
                                      const std::function<void(std::string_view)>& take);

}  // namespace mvl
