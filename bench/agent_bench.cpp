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
//     < 250 ms);
//   - `session_context` catching up on a 100 MiB transcript of real prose
//     with a tool call every few lines, 4 MiB per call (bytes over the wall
//     time of all calls; target >= 200 MB/s), and a call with nothing new,
//     of the builder itself and through the command table (median of 200;
//     target < 1 ms).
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

#include "agent/session_context.h"
#include "agent/states.h"
#include "agent/transcript_tail.h"
#include "agent/transcripts.h"
#include "app/dispatch.h"
#include "bench_support.h"
#include "core/json.h"
#include "os/tempdir.h"
#include "shell/app.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

using mvl::bench::median;
using mvl::bench::prose_lines;

// A transcript of about `bytes` bytes: assistant lines of real prose, and
// tool calls and their results (reads of knowledge notes that carry the
// note's text twice, as Claude Code writes them; to-do lists; search
// results), as an agent writes them.
void write_session_transcript(const fs::path& path, std::size_t bytes,
                              const std::vector<std::string>& prose) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  std::size_t next = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += prose[next++ % prose.size()] + " ";
    std::string line;
    switch (n % 5) {
      case 0: {
        line = fmt::format(
            R"({{"type":"assistant","message":{{"role":"assistant","content":[{{"type":"tool_use","id":"r{}","name":"Read","input":{{"file_path":"knowledge/note-{}.md"}}}}]}}}})",
            n, n % 90);
        std::string file;  // what the read gave back: a note of 40 lines
        for (int l = 0; l < 40; ++l) file += prose[(n + l) % prose.size()] + "\n";
        line += "\n";
        line += fmt::format(
            R"({{"type":"user","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"r{}","content":{}}}]}},"toolUseResult":{{"type":"text","file":{{"content":{}}}}}}})",
            n, mvl::json::quote(file), mvl::json::quote(file));
        break;
      }
      case 1:
        line = fmt::format(
            R"({{"type":"assistant","message":{{"role":"assistant","content":[{{"type":"tool_use","id":"t{}","name":"TodoWrite","input":{{"todos":[{{"content":{},"status":"pending"}},{{"content":"Check the build","status":"in_progress"}}]}}}}]}}}})",
            n, mvl::json::quote(prose[n % prose.size()]));
        break;
      case 2:
        line = fmt::format(
            R"({{"type":"assistant","message":{{"role":"assistant","content":[{{"type":"tool_use","id":"b{}","name":"Bash","input":{{"command":"mvl-search pricing"}}}}]}}}})",
            n);
        line += "\n";
        line += fmt::format(
            R"({{"type":"user","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"b{}","content":{}}}]}}}})",
            n,
            mvl::json::quote("• knowledge/note-" + std::to_string(n % 70) + ".md — " +
                             prose[n % prose.size()]));
        break;
      default:
        line =
            R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)" +
            mvl::json::quote(text) + "}]}}";
    }
    line += "\n";
    out << line;
    written += line.size();
  }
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
    out << R"({"type":"summary","summary":)" << mvl::json::quote(prose[next++ % prose.size()])
        << "}\n";
    out << R"({"type":"user","cwd":)" << mvl::json::quote(cwd.string())
        << R"(,"message":{"role":"user","content":)"
        << mvl::json::quote(prose[next++ % prose.size()]) << "}}\n";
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
  std::printf(
      "list_claude_sessions over %d transcripts: %.2f ms (median of 15), %zu listed; target < 50 "
      "ms\n",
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
    if (auto tail = mvl::start_transcript_tail(app.context(), *state, "bench", "tailed-1");
        !tail.ok()) {
      std::fprintf(stderr, "agent_bench: the transcript tail did not start: %s\n",
                   tail.error().c_str());
      return 1;
    }
    sink.wait_for(1, seconds(5));
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(milliseconds(37 + 13 * (i % 7)));  // land anywhere in a pause
      const auto start = steady_clock::now();
      {
        std::ofstream out(transcript, std::ios::app);
        out << R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)"
            << mvl::json::quote(prose[next++ % prose.size()]) << "}]}}\n";
      }
      if (!sink.wait_for(static_cast<std::size_t>(i) + 2, seconds(5))) {
        std::fprintf(stderr, "agent_bench: appended line %d never reached the front end in 5 s\n",
                     i + 1);
        return 1;
      }
      latency_ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    mvl::stop_transcript_tail(*state, "bench");
  }
  std::printf(
      "appended line to its agent-transcript event: median %.1f ms, max %.1f ms (30 lines); target "
      "< 250 ms\n",
      median(latency_ms), *std::max_element(latency_ms.begin(), latency_ms.end()));

  // session_context on a 100 MiB transcript.
  const std::string sid = "5e55105e-0000-4000-8000-000000000001";
  const fs::path big = root / "-work-p1" / (sid + ".jsonl");
  write_session_transcript(big, std::size_t{100} << 20, prose);
  for (int n = 0; n < 90; ++n) {  // the notes the session reads, real prose
    std::string note = fmt::format("---\ntitle: Note {}\nauthor: Ola\n---\n", n);
    for (int l = 0; l < 200; ++l) note += prose[(n * 200 + l) % prose.size()] + "\n";
    mvl::bench::write_file(work / "a" / "knowledge" / fmt::format("note-{}.md", n), note);
  }
  const auto big_bytes = static_cast<double>(fs::file_size(big));
  mvl::SessionContextInput input;
  input.session_id = sid;
  input.transcript_root = root;
  input.place = mvl::session_place(work, (work / "a").string());
  for (int run = 0; run < 3; ++run) {
    mvl::SessionScans scans;
    int calls = 0;
    const auto start = steady_clock::now();
    for (bool more = true; more; ++calls) more = mvl::session_context(scans, input)->catching_up;
    const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
    std::printf(
        "session_context catching up on %.0f MiB: %d calls, %.0f ms, %.0f MB/s; target >= 200 "
        "MB/s\n",
        big_bytes / (1 << 20), calls, ms, big_bytes / 1e6 / (ms / 1e3));
    if (run == 2) {
      const double idle =
          mvl::bench::median_ms(200, [&] { (void)mvl::session_context(scans, input); });
      std::printf(
          "session_context with nothing new (builder): %.3f ms (median of 200); target < 1 ms\n",
          idle);
    }
  }
  {
    mvl::App app{mvl::AppOptions{}};
    (void)app.context().config.update([&](mvl::AppConfig& c) {
      c.workspace_root = work;
      return true;
    });
    mvl::json::Value args{{"sessionId", sid}, {"cwd", (work / "a").string()}};
    for (bool more = true; more;) {
      const mvl::Answer a =
          mvl::call_command(app.commands(), app.context(), "session_context", args);
      more = a.ok && a.json.find("\"catching_up\":true") != std::string::npos;
    }
    const double idle = mvl::bench::median_ms(200, [&] {
      (void)mvl::call_command(app.commands(), app.context(), "session_context", args);
    });
    std::printf(
        "session_context with nothing new (command table): %.3f ms (median of 200); target < 1 "
        "ms\n",
        idle);
  }
  return 0;
}
