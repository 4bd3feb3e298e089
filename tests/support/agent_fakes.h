#pragma once
// Fakes of the coding agents for tests: the `claude` and `codex` scripts of
// tests/fixtures/agents/bin put first on PATH, the bytes of a terminal's
// output events as text, and a loopback Claude Code release host
// (tests/fixtures/agents/release_server.py) run in a pseudo terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/event_recorder.h"
#include "os/pty.h"
#include "support/temp_env.h"

namespace mvl::test {

inline std::filesystem::path fake_agents_bin() {
  return std::filesystem::path(MVL_FIXTURES_DIR) / "agents" / "bin";
}

// PATH with the fake agents first (or without them).
inline std::string path_with_fakes(bool with_fakes = true) {
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  return with_fakes ? fake_agents_bin().string() + ":" + path : path;
}

// The bytes of every recorded event of this name, in order, as text.
inline std::string output_text(const EventRecorder& events, std::string_view name) {
  std::string text;
  for (const json::Value& payload : events.payloads(name)) {
    for (const json::Value& byte : payload) text.push_back(static_cast<char>(byte.get<int>()));
  }
  return text;
}

// Waits up to `limit` until the output events of `name` contain `needle`.
inline bool wait_for_output(const EventRecorder& events, std::string_view name,
                            std::string_view needle,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (output_text(events, name).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether a process of this id still exists (zombies count as gone).
inline bool process_alive(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Whether the process is gone within a moment (a killed process may take a
// little while to die after the signal was sent).
inline bool process_gone_soon(int pid) {
  for (int i = 0; i < 200; ++i) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The release host; `base()` is its release base URL.
class FakeReleaseServer {
 public:
  // args: "--mode", "badsum", "--size", "1000", ...
  FakeReleaseServer(const std::filesystem::path& log, std::vector<std::string> args) : log_(log) {
    PtyCommand cmd;
    cmd.program = "/usr/bin/python3";
    cmd.args = {(std::filesystem::path(MVL_FIXTURES_DIR) / "agents" / "release_server.py").string(),
                "--log", log.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = {{"PATH", "/usr/bin:/bin"}};
    auto child = PtyChild::spawn(cmd);
    if (!child.ok()) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_ = *child;
    std::string seen;
    char buf[256];
    while (seen.find('\n') == std::string::npos) {
      std::size_t n = child_->read(buf);
      if (n == 0) break;
      seen.append(buf, n);
    }
    const auto at = seen.find("PORT ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "release server did not start: " << seen;
      return;
    }
    port_ = std::stoi(seen.substr(at + 5));
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How many times the executable was asked for.
  std::size_t binary_requests() const {
    const std::string text = read_file(log_);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  std::filesystem::path log_;
  std::shared_ptr<PtyChild> child_;
  int port_ = 0;
};

}  // namespace mvl::test
