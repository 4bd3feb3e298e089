/*
 * Words a size limit error, giving each size in bytes below one MiB and in MiB from there up.
 */
#include "core/limits.h"

#include <fmt/format.h>

namespace mvl {

namespace {

std::string size_text(std::uint64_t bytes) {
  if (bytes < kMiB) return fmt::format("{} bytes", bytes);
  if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  // One byte over 64 MiB reads "64.0 MiB", an exact 64 MiB "64 MiB".
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

}  // namespace

std::string text_too_large_error(std::uint64_t size, std::uint64_t limit) {
  return fmt::format("text_too_large: {}, at most {}", size_text(size), size_text(limit));
}

}  // namespace mvl
