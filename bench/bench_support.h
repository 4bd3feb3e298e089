// What the benchmarks share: clocks, medians of repeated runs, writing a
// fixture file, and a corpus of real prose lines.
//
// For the programs of bench/ only (header-only, no library of its own).
// Times are in milliseconds; a median of N runs is the middle sample after
// sorting (the upper one for even N).

#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvl::bench {

// CPU time of the whole process so far.
inline double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A steady wall clock (only differences mean anything).
inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall time of `runs` calls of `work` (runs > 0).
template <typename F>
double median_ms(int runs, F&& work) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const double start = wall_ms();
    work();
    samples.push_back(wall_ms() - start);
  }
  return median(std::move(samples));
}

// Median process CPU time of `runs` calls of `work` (runs > 0).
template <typename F>
double median_cpu_ms(int runs, F&& work) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_ms();
    work();
    samples.push_back(cpu_ms() - start);
  }
  return median(std::move(samples));
}

// Writes `text` to `path`, creating its folders.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline constexpr std::initializer_list<const char*> kLicenceTexts = {
    "/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GFDL-1.3",
    "/usr/share/common-licenses/Apache-2.0"};

// Non-empty lines of real prose (longer than 20 characters, leading blanks
// cut) from the given texts; one sentence if none of them can be read.
inline std::vector<std::string> prose_lines(
    std::initializer_list<const char*> files = kLicenceTexts) {
  std::vector<std::string> lines;
  for (const char* name : files) {
    std::ifstream in(name);
    std::string line;
    while (std::getline(in, line)) {
      const auto start = line.find_first_not_of(' ');
      if (start != std::string::npos && line.size() - start > 20)
        lines.push_back(line.substr(start));
    }
  }
  if (lines.empty())
    lines.push_back("The licenses for most software are designed to take away your freedom.");
  return lines;
}

}  // namespace mvl::bench
