// The agent terminals' output throughput and keystroke round trip.
//
//   terminal_bench [--mib N] [--keys N]
//
// Starts agent terminals through the real command table of a headless
// application whose front end stands in for the desktop's: each event is
// serialised on the emitting thread and posted to a main thread, which
// builds the web view's script from it. The agent program is this binary
// itself, found on PATH as `codex` in a private folder:
//   - throughput: the child writes N MiB (default 100) of licence prose to
//     its terminal; the bytes that reach the event sink per second, from the
//     first chunk to the last, against a bare forkpty read loop (reads of
//     4096 bytes, nothing else) over the same child in the same run; and the
//     longest the main thread was busy with one event or one command;
//   - keystroke round trip: the child puts its terminal in raw mode and
//     echoes what it reads; `agent_input` of one byte on the main thread
//     until its `agent-output` event is delivered there (median and 95th
//     percentile of N keys, default 2,000).
// Everything (HOME, configuration, workspace) lives in a private temporary
// folder, removed at the end.

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/events.h"
#include "core/json.h"
#include "os/tempdir.h"
#include "shell/app.h"
#include "workspace/config.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildMode = "MVL_AGENT_BENCH_CHILD";
constexpr const char* kChildBytes = "MVL_AGENT_BENCH_BYTES";

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string prose_block() {
  std::string text;
  for (const char* name :
       {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GFDL-1.3",
        "/usr/share/common-licenses/Apache-2.0"}) {
    std::ifstream in(name, std::ios::binary);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
  }
  if (text.empty())
    text = "The licenses for most software are designed to take away your freedom.\n";
  return text;
}

// The child: writes the prose until `bytes` are out.
int child_write(std::size_t bytes) {
  const std::string block = prose_block();
  std::size_t done = 0;
  std::size_t at = 0;
  while (done < bytes) {
    const std::size_t n = std::min({block.size() - at, bytes - done, std::size_t{65536}});
    const ssize_t w = ::write(1, block.data() + at, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    done += static_cast<std::size_t>(w);
    at = (at + static_cast<std::size_t>(w)) % block.size();
  }
  return 0;
}

// The child: raw mode, then every byte read is written back, as an agent's
// prompt does.
int child_echo() {
  termios mode{};
  if (::tcgetattr(0, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(0, TCSANOW, &mode);
  }
  (void)!::write(1, "ready", 5);
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (::write(1, buffer, static_cast<std::size_t>(n)) < 0) return 1;
  }
}

// The desktop's main loop, without GTK: posted closures run in order.
class MainLoop {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  // Runs posted closures until `done()` holds; notes the longest one.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      const auto start = Clock::now();
      fn();
      longest_ms = std::max(longest_ms, ms_between(start, Clock::now()));
    }
  }

  double longest_ms = 0;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// The desktop's sink: the payload serialised on the emitting thread, the
// script built on the main thread.
class BenchSink final : public mvl::EventSink {
 public:
  explicit BenchSink(MainLoop& loop) : loop_(loop) {}

  void emit(std::string_view name, const mvl::json::Value& payload) override {
    const std::size_t bytes = payload.is_array() ? payload.size() : 0;
    post(name, mvl::json::dump_compact(payload), bytes);
  }

  // Byte arrays come as text: one number per comma.
  void emit_serialized(std::string_view name, std::string text) override {
    const std::size_t bytes =
        text.size() > 2 ? static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1
                        : 0;
    post(name, std::move(text), bytes);
  }

  // Terminal output, as the desktop hands it to its pages: base64.
  void emit_bytes(std::string_view name, std::span<const unsigned char> data) override {
    post(name, mvl::byte_base64(data), data.size(), true);
  }

  void post(std::string_view name, std::string text, std::size_t bytes, bool base64 = false) {
    const auto arrived = Clock::now();
    loop_.post([this, event = std::string(name), text = std::move(text), bytes, arrived, base64] {
      std::string script =
          base64
              ? "window.__mvlEmitBytes(" + mvl::json::quote(event) + ",\"" + text + "\")"
              : "window.__mvlEmit&&window.__mvlEmit(" + mvl::json::quote(event) + "," + text + ")";
      script_bytes += script.size();
      if (event.rfind("agent-output:", 0) == 0) {
        if (output_bytes == 0) first_output = arrived;
        output_bytes += bytes;
        last_output = arrived;
        ++outputs;
      } else if (event.rfind("agent-exit:", 0) == 0) {
        exited = true;
      }
    });
  }

  void reset() {
    output_bytes = 0;
    outputs = 0;
    exited = false;
  }

  std::size_t output_bytes = 0;  // main thread only
  std::size_t outputs = 0;
  std::size_t script_bytes = 0;
  bool exited = false;
  Clock::time_point first_output, last_output;

 private:
  MainLoop& loop_;
};

struct Bare {
  std::size_t bytes = 0;
  double ms = 0;
};

// The bare loop: forkpty, the same child, reads of 4096 bytes until EIO.
Bare bare_read(const std::string& self, std::size_t bytes) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    ::setenv(kChildMode, "write", 1);
    ::setenv(kChildBytes, std::to_string(bytes).c_str(), 1);
    ::execl(self.c_str(), "codex", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Bare out;
  char buffer[4096];
  Clock::time_point first{}, last{};
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    last = Clock::now();
    if (out.bytes == 0) first = last;
    out.bytes += static_cast<std::size_t>(n);
  }
  out.ms = ms_between(first, last);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

class MemoryConfig final : public mvl::ConfigStore {
 public:
  mvl::AppConfig config;
  mvl::AppConfig load() const override { return config; }
  mvl::Status save(const mvl::AppConfig& c) override {
    config = c;
    return {};
  }
  mvl::Status update(const std::function<bool(mvl::AppConfig&)>& change) override {
    change(config);
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* mode = std::getenv(kChildMode)) {
    if (std::string_view(mode) == "write") {
      const char* bytes = std::getenv(kChildBytes);
      return child_write(bytes ? std::strtoull(bytes, nullptr, 10) : 0);
    }
    return child_echo();
  }

  std::size_t mib = 100;
  int keys = 2000;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--mib") mib = std::strtoull(argv[++i], nullptr, 10);
    if (flag == "--keys") keys = std::atoi(argv[++i]);
  }
  const std::size_t bytes = mib << 20;

  auto scratch = mvl::TempDir::create("mvl-agent-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "terminal_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const fs::path root = scratch->path();
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::create_directories(root / "bin");
  fs::create_directories(root / "home");
  fs::create_directories(root / "workspace");
  fs::create_symlink(self, root / "bin" / "codex");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ((root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

  MainLoop loop;
  BenchSink sink(loop);
  MemoryConfig config;
  config.config.workspace_root = root / "workspace";
  mvl::AppOptions options;
  options.front_end = &sink;
  options.config = &config;
  mvl::App app(std::move(options));
  double longest_call_ms = 0;
  auto call = [&](std::string_view name, const mvl::json::Value& args) {
    const auto start = Clock::now();
    mvl::Answer answer = mvl::call_command(app.commands(), app.context(), name, args);
    if (name != "agent_start")
      longest_call_ms = std::max(longest_call_ms, ms_between(start, Clock::now()));
    if (!answer.ok) {
      std::fprintf(stderr, "terminal_bench: %s: %s\n", std::string(name).c_str(),
                   answer.json.c_str());
      std::exit(1);
    }
  };
  auto start_args = [](const char* id) {
    return mvl::json::Value{{"id", id}, {"tool", "codex"}, {"rows", 24}, {"cols", 80}};
  };

  // Throughput.
  const Bare bare = bare_read(self.string(), bytes);
  ::setenv(kChildMode, "write", 1);
  ::setenv(kChildBytes, std::to_string(bytes).c_str(), 1);
  const auto start_begin = Clock::now();
  call("agent_start", start_args("bench-out"));
  const double start_ms = ms_between(start_begin, Clock::now());
  loop.run_until([&] { return sink.exited; });
  const double pump_ms = ms_between(sink.first_output, sink.last_output);
  const double longest_event_ms = loop.longest_ms;
  call("agent_stop", mvl::json::Value{{"id", "bench-out"}});
  const std::size_t pumped = sink.output_bytes;
  const std::size_t chunks = sink.outputs;

  // Keystroke round trip.
  ::setenv(kChildMode, "echo", 1);
  sink.reset();
  call("agent_start", start_args("bench-key"));
  loop.run_until([&] { return sink.output_bytes >= 5; });  // "ready"
  std::vector<double> trips;
  trips.reserve(static_cast<std::size_t>(keys));
  const mvl::json::Value key{{"id", "bench-key"}, {"data", "k"}};
  for (int i = 0; i < keys; ++i) {
    const std::size_t before = sink.output_bytes;
    const auto t0 = Clock::now();
    call("agent_input", key);
    loop.run_until([&] { return sink.output_bytes > before; });
    trips.push_back(ms_between(t0, Clock::now()));
  }
  call("agent_stop", mvl::json::Value{{"id", "bench-key"}});

  const double bare_mbs = static_cast<double>(bare.bytes) / (1 << 20) / (bare.ms / 1e3);
  const double pump_mbs = static_cast<double>(pumped) / (1 << 20) / (pump_ms / 1e3);
  std::printf("child output: %zu MiB of licence prose (terminal adds \\r before \\n)\n\n", mib);
  std::printf("%-56s %12s\n", "measure", "result");
  std::printf("%-56s %9.0f MiB/s  (%zu bytes, %.0f ms)\n", "bare forkpty read loop", bare_mbs,
              bare.bytes, bare.ms);
  std::printf("%-56s %9.0f MiB/s  (%zu bytes, %zu events, %.0f ms)\n",
              "agent terminal -> event sink", pump_mbs, pumped, chunks, pump_ms);
  std::printf("%-56s %9.0f %%\n", "  share of the bare loop (target >= 80)",
              100 * pump_mbs / bare_mbs);
  std::printf("%-56s %9.2f ms\n", "  longest main-thread event (target <= 5)", longest_event_ms);
  std::printf("%-56s %9.2f ms\n", "longest sync command on the main thread (target <= 5)",
              longest_call_ms);
  std::printf("%-56s %9.1f ms\n", "agent_start (environment, spawn)", start_ms);
  std::printf("%-56s %9.3f ms\n", "keystroke round trip, median (target < 2)", median(trips));
  std::printf("%-56s %9.3f ms\n", "keystroke round trip, 95th percentile", percentile(trips, 0.95));
  std::printf("%-56s %9.2f ms\n", "longest main-thread event, round trips", loop.longest_ms);
  return 0;
}
