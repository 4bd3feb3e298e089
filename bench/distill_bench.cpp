// The costs of session distillation's transcript readers.
//
//   distill_bench [--sessions N]
//
// Transcripts are built like Claude Code's: user prompts, assistant
// answers with tool calls (Read, Bash, Grep), tool results carrying file
// contents, and now and then a failing call or an interruption; all text is
// real prose (the licence texts of the system).
//   - `condense_transcript` over 32 MiB of such lines: MB/s of transcript
//     (median of 5; target >= 100 MB/s);
//   - `harvest_session_friction` of a 50 MiB transcript from offset 0, the
//     ledger and log removed before each run (wall time, median of 5;
//     target < 1 s);
//   - `scan_sessions_for_friction` over N sessions (default 2,000) in the
//     workspace after one scan harvested them all, so nothing is new (wall
//     time, median of 15; target < 200 ms).
// Everything lies in a private temporary folder (HOME pointed there),
// removed at the end.

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "core/json.h"
#include "distill/condense.h"
#include "distill/friction_log.h"
#include "distill/scanner.h"
#include "os/tempdir.h"
#include "shell/app.h"
#include "workspace/config.h"

namespace fs = std::filesystem;

namespace {

// One turn of a session: about 4 lines, most of the bytes in tool results.
class TranscriptWriter {
 public:
  explicit TranscriptWriter(std::vector<std::string> prose) : prose_(std::move(prose)) {}

  std::string turn(const fs::path& cwd) {
    using mvl::json::quote;
    const std::string id = fmt::format("toolu_{:08x}", ++n_);
    std::string out;
    out += R"({"parentUuid":null,"isSidechain":false,"type":"user","cwd":)" + quote(cwd.string()) +
           R"(,"message":{"role":"user","content":)" + quote(sentence(3)) + "}}\n";
    const std::string file = fmt::format("deliverables/raport-{}.md", n_ % 17);
    out +=
        R"({"isSidechain":false,"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)" +
        quote(sentence(4)) + R"(},{"type":"tool_use","id":")" + id +
        R"(","name":"Read","input":{"file_path":)" + quote((cwd / file).string()) + "}}]}}\n";
    const bool fails = n_ % 23 == 0;
    out +=
        R"({"isSidechain":false,"type":"user","toolUseResult":{"type":"text"},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
        id + R"(",)" + (fails ? R"("is_error":true,)" : "") + R"("content":)" +
        quote(fails ? "ENOENT: no such file or directory, " + sentence(1) : sentence(28)) +
        "}]}}\n";
    if (n_ % 41 == 0) {
      out +=
          R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"[Request interrupted by user]"}]}})"
          "\n";
    }
    return out;
  }

  std::string transcript(const fs::path& cwd, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += turn(cwd);
    return text;
  }

 private:
  std::string sentence(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
      if (i > 0) s += (i % 9 == 0) ? "\n" : " ";
      s += prose_[next_++ % prose_.size()];
    }
    return s;
  }

  std::vector<std::string> prose_;
  std::size_t next_ = 0;
  std::uint64_t n_ = 0;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--sessions") sessions = std::atoi(argv[++i]);
  auto scratch = mvl::TempDir::create("mvl-distill-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "distill_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const fs::path home = scratch->path();
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  const fs::path workspace = home / "ws";
  fs::create_directories(workspace / "Proj");
  TranscriptWriter writer(mvl::bench::prose_lines());

  // Condensation.
  const std::string text = writer.transcript(workspace / "Proj", std::size_t{32} << 20);
  const std::vector<std::string> lines = split_lines(text);
  std::size_t excerpt = 0;
  const double condense_ms =
      mvl::bench::median_ms(5, [&] { excerpt = mvl::condense_transcript(lines).excerpt.size(); });
  std::printf(
      "condense_transcript: %.1f MiB, %zu lines in %.1f ms = %.0f MB/s (excerpt %zu bytes; target "
      ">= 100 MB/s)\n",
      static_cast<double>(text.size()) / (1 << 20), lines.size(), condense_ms,
      static_cast<double>(text.size()) / 1e6 / (condense_ms / 1e3), excerpt);

  // Harvest of 50 MiB from offset 0.
  const fs::path big = home / "big.jsonl";
  mvl::bench::write_file(big, writer.transcript(workspace / "Proj", std::size_t{50} << 20));
  mvl::FrictionLogLock lock;
  std::size_t found = 0;
  const double harvest_ms = mvl::bench::median_ms(5, [&] {
    fs::remove(mvl::friction_ledger_path(workspace));
    fs::remove(mvl::friction_log_path(workspace));
    found = mvl::harvest_session_friction(lock, workspace, "0b7d6a1e-0000-4000-8000-000000000000",
                                          big, "project", "Proj", 1750000000)
                .value_or(0);
  });
  std::printf("harvest of %.1f MiB from offset 0: %.0f ms, %zu signals (target < 1000 ms)\n",
              static_cast<double>(fs::file_size(big)) / (1 << 20), harvest_ms, found);

  // Scan with nothing new.
  const fs::path projects = home / ".claude" / "projects";
  for (int s = 0; s < sessions; ++s) {
    const fs::path folder = projects / fmt::format("-ws-p{}", s % 40);
    fs::create_directories(folder);
    std::ofstream(folder / fmt::format("{:08x}-0000-4000-8000-{:012x}.jsonl", s, s))
        << writer.transcript(workspace / "Proj", 24 << 10);
  }
  if (!mvl::update_config([&](mvl::AppConfig& c) {
         c.workspace_root = workspace;
         c.curation_digest = false;
         return true;
       }).ok()) {
    std::fprintf(stderr, "distill_bench: cannot write the configuration\n");
    return 1;
  }
  {
    mvl::App app(mvl::AppOptions{});
    const double first_ms =
        mvl::bench::median_ms(1, [&] { mvl::scan_sessions_for_friction(app.context()); });
    const double idle_ms =
        mvl::bench::median_ms(15, [&] { mvl::scan_sessions_for_friction(app.context()); });
    std::printf("scan of %d sessions: first %.0f ms, nothing new %.1f ms (target < 200 ms)\n",
                sessions, first_ms, idle_ms);
    app.shutdown();
  }
  return 0;
}
