#pragma once
// Log lines: plain text, tagged with the component in square brackets, on the
// standard error stream. There are no levels. A whole line is written with one
// call so that lines of different threads never interleave.
//
//   log_line("[ingest] skipped {}: {}", path, reason);

#include <fmt/format.h>

#include <string_view>

namespace mvl {

void write_log_line(std::string_view line);

template <typename... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) {
  write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace mvl
