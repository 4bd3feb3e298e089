// The costs of the agent runtime's transcript readers.
//
//   agent_bench [--sessions N]
//
// In a private temporary folder (HOME pointed there):
//   - `list_claude_sessions` over a profile of N transcripts (default
//     2,000) in 40 project folders, each opening with a summary line, then a
//     user line that records the working folder and a few assistant lines of
//     real prose; half lie under the listed root (wall time, median of 15;
//     target < 50 ms);
//   - a line appended to a tailed transcript until its `agent-transcript`
//     event arrives (wall time of 30 lines, median and maximum; target
//     < 250 ms).
// The folder is removed at the end.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/states.h"
#include "agent/transcript_tail.h"
#include "agent/transcripts.h"
#include "core/json.h"
#include "os/tempdir.h"
#include "shell/app.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> prose_lines() {
  std::vector<std::string> lines;
  for (const char* name : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
    std::ifstream in(name);
    std::string line;
    while (std::getline(in, line)) {
      const auto start = line.find_first_not_of(' ');
      if (start != std::string::npos && line.size() - start > 20) lines.push_back(line.substr(start));
    }
  }
  if (lines.empty()) lines.push_back("The licenses for most software are designed to take away your freedom.");
  return lines;
}

// Records when each event of one name arrives.
class ArrivalSink final : public mvl::EventSink {
 public:
  void emit(std::string_view, const mvl::json::Value&) override {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for(std::size_t n, milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int sessions = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--sessions") sessions = std::atoi(argv[++i]);
  auto scratch = mvl::TempDir::create("mvl-agent-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "agent_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const fs::path home = scratch->path();
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  const fs::path root = home / ".claude" / "projects";
  const fs::path work = home / "work";
  fs::create_directories(work / "a");
  fs::create_directories(work / "b");

  const std::vector<std::string> prose = prose_lines();
  std::size_t next = 0;
  for (int s = 0; s < sessions; ++s) {
    const fs::path folder = root / fmt::format("-work-p{}", s % 40);
    fs::create_directories(folder);
    const fs::path cwd = work / (s % 2 ? "a" : "b");
    std::ofstream out(folder / fmt::format("{:08x}-0000-4000-8000-{:012x}.jsonl", s, s));
    out << R"({"type":"summary","summary":)" << mvl::json::quote(prose[next++ % prose.size()]) << "}\n";
    out << R"({"type":"user","cwd":)" << mvl::json::quote(cwd.string())
        << R"(,"message":{"role":"user","content":)" << mvl::json::quote(prose[next++ % prose.size()])
        << "}}\n";
    for (int l = 0; l < 6; ++l)
      out << R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)"
          << mvl::json::quote(prose[next++ % prose.size()]) << "}]}}\n";
  }

  std::vector<double> list_ms;
  std::size_t listed = 0;
  for (int i = 0; i < 15; ++i) {
    const auto start = steady_clock::now();
    listed = mvl::list_claude_sessions(root, {work / "a"}, hours(24)).size();
    list_ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::printf("list_claude_sessions over %d transcripts: %.2f ms (median of 15), %zu listed; target < 50 ms\n",
              sessions, median(list_ms), listed);

  ArrivalSink sink;
  std::vector<double> latency_ms;
  {
    mvl::AppOptions options;
    options.front_end = &sink;
    mvl::App app(std::move(options));
    auto* state = app.context().states.find<mvl::TranscriptState>();
    const fs::path transcript = root / "-work-p0" / "tailed-1.jsonl";
    std::ofstream(transcript) << "{\"type\":\"summary\"}\n";
    if (!mvl::start_transcript_tail(app.context(), *state, "bench", "tailed-1").ok()) return 1;
    sink.wait_for(1, seconds(5));
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(milliseconds(37 + 13 * (i % 7)));  // land anywhere in a pause
      const auto start = steady_clock::now();
      {
        std::ofstream out(transcript, std::ios::app);
        out << R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)"
            << mvl::json::quote(prose[next++ % prose.size()]) << "}]}}\n";
      }
      if (!sink.wait_for(static_cast<std::size_t>(i) + 2, seconds(5))) return 1;
      latency_ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    mvl::stop_transcript_tail(*state, "bench");
  }
  std::printf("appended line to its agent-transcript event: median %.1f ms, max %.1f ms (30 lines); target < 250 ms\n",
              median(latency_ms), *std::max_element(latency_ms.begin(), latency_ms.end()));
  return 0;
}
