// The benchmark project of real prose (bench/make_corpus.py), written once
// per size and seed and kept in the build folder for later runs.
//
// For the programs of bench/ only (header-only). The project of N files and
// seed S lives in <folder of the bench program>/bench-corpus/<N>-<S>/project;
// its stamp file holds the digest of the generator script, N and S, and the
// generator's summary line. A stamp that is missing or does not match (the
// script changed, a run was cut short) has the project written anew. The
// benchmarks only read the project; their databases live elsewhere.

#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_read.h"
#include "core/hash.h"
#include "os/child.h"
#include "os/folders.h"
#include "os/lookup.h"

namespace mvl::bench {

struct CachedCorpus {
  std::filesystem::path project;
  std::string summary;     // the generator's line: files, bytes, paragraphs, rounds, packages
  bool generated = false;  // written by this call (not found in the cache)
  double seconds = 0;      // the generator's time when written
};

inline std::filesystem::path corpus_script() {
  return std::filesystem::path(MVL_SOURCE_DIR) / "bench/make_corpus.py";
}

// The project of `files` files and `seed`, from the cache or written now.
// Ends the program with a message when the generator cannot run.
inline CachedCorpus cached_corpus(std::size_t files, std::uint64_t seed) {
  namespace fs = std::filesystem;
  auto die = [](const std::string& what) {
    std::fprintf(stderr, "bench corpus: %s\n", what.c_str());
    std::exit(1);
  };
  const auto exe_dir = executable_dir();
  if (!exe_dir) die("no executable folder");
  const fs::path home =
      *exe_dir / "bench-corpus" / (std::to_string(files) + "-" + std::to_string(seed));
  CachedCorpus out;
  out.project = home / "project";
  const fs::path stamp = home / "stamp";

  auto script = read_file_bytes(corpus_script());
  if (!script.ok()) die(corpus_script().string() + ": " + script.error());
  const std::string key =
      blake3_hex(*script) + " " + std::to_string(files) + " " + std::to_string(seed) + "\n";
  if (auto stored = read_file_bytes(stamp); stored.ok() && stored->starts_with(key)) {
    out.summary = stored->substr(key.size());
    while (!out.summary.empty() && out.summary.back() == '\n') out.summary.pop_back();
    return out;
  }

  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home, ec);
  const auto python = find_in_path("python3");
  if (!python) die("python3 is not on the PATH");
  ChildCommand cmd;
  cmd.program = *python;
  cmd.args = {corpus_script().string(), "--out",  out.project.string(), "--files",
              std::to_string(files),    "--seed", std::to_string(seed)};
  cmd.env = current_environment();
  cmd.time_limit = std::chrono::minutes(30);
  const auto started = std::chrono::steady_clock::now();
  auto run = run_child(cmd);
  if (!run.ok()) die("make_corpus.py: " + run.error());
  if (!run->succeeded()) die("make_corpus.py: " + run->err);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.summary = run->out;
  while (!out.summary.empty() && out.summary.back() == '\n') out.summary.pop_back();
  out.generated = true;
  std::ofstream(stamp, std::ios::binary) << key << out.summary << "\n";
  return out;
}

// The machine's load averages (1, 5 and 15 minutes) as `uptime` shows them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", one, five, fifteen);
  return text;
}

}  // namespace mvl::bench
