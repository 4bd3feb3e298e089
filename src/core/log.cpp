/*
 * Builds the whole line first, then writes and flushes it under one lock shared by all threads.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace mvl {

void write_log_line(std::string_view line) {
  static std::mutex mu;
  std::string text(line);
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mvl
