// mvl-invoke: runs one command of the desktop program through its real
// dispatcher, without any window.
//
//   mvl-invoke [--wait SECONDS] NAME ['JSON']
//   mvl-invoke --list
//
// --list prints the name of every command of the table, one a line, sorted
// by their bytes, and exits 0.
//
// JSON is the object of named arguments ("{}" when left out; a repeated key
// keeps its last value). The answer goes to standard output as compact JSON
// (exit 0), or the error text to standard error (exit 1). Every event the
// command or a background thread emits is printed on standard error as
//
//   event NAME PAYLOAD
//
// The program uses the same folders and environment as the desktop program
// (config.json, the index root). Without --wait it starts no background
// work, so commands that need the index worker answer that its state is not
// managed. With --wait it first takes the desktop program's setup steps that
// need no window (index worker and start-up index jobs, file watcher,
// managed-files refresh, timers), runs the command, keeps the background
// threads running for SECONDS, then stops them (a job in progress finishes).
// Exit 2 for a usage error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "shell/app.h"
#include "app/dispatch.h"

namespace {

constexpr const char* kUsage = "usage: mvl-invoke [--wait SECONDS] NAME ['JSON'] | --list\n";

class PrintedEvents final : public mvl::EventSink {
 public:
  void emit(std::string_view name, const mvl::json::Value& payload) override {
    mvl::write_log_line("event " + std::string(name) + " " + mvl::json::dump_compact(payload));
  }
};

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::optional<double> parse_seconds(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0) || value > 86400.0 * 365) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<double> wait_secs;
  bool list = false;
  std::optional<std::string> name;
  std::optional<std::string> payload_text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--wait") {
      if (i + 1 >= argc || !(wait_secs = parse_seconds(argv[++i]))) {
        print(stderr, kUsage);
        return 2;
      }
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--help") {
      print(stdout, kUsage);
      return 0;
    } else if (!name) {
      name = std::string(arg);
    } else if (!payload_text) {
      payload_text = std::string(arg);
    } else {
      print(stderr, kUsage);
      return 2;
    }
  }
  if (list) {
    if (name || wait_secs) {
      print(stderr, kUsage);
      return 2;
    }
    mvl::App app(mvl::AppOptions{});
    std::vector<std::string_view> names = app.commands().names();
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string_view command : names) {
      out += command;
      out += '\n';
    }
    print(stdout, out);
    app.shutdown();
    return 0;
  }
  if (!name) {
    print(stderr, kUsage);
    return 2;
  }
  mvl::Result<mvl::json::Value> payload = mvl::json::parse_lenient(payload_text.value_or("{}"));
  if (!payload.ok()) {
    print(stderr, "mvl-invoke: the arguments are no JSON: " + payload.error() + "\n");
    return 2;
  }

  PrintedEvents events;
  mvl::AppOptions options;
  options.front_end = &events;
  mvl::App app(std::move(options));
  if (wait_secs) {
    mvl::Status started = app.setup();
    if (!started.ok()) {
      print(stderr, "Failed to setup app: " + started.error() + "\n");
      return 101;
    }
  }

  const mvl::Answer answer =
      mvl::call_command(app.commands(), app.context(), *name, std::move(payload).value());
  if (answer.ok) print(stdout, answer.json + "\n");
  else print(stderr, answer.error_text() + "\n");

  if (wait_secs) {
    std::this_thread::sleep_for(std::chrono::duration<double>(*wait_secs));
  }
  app.shutdown();
  return answer.ok ? 0 : 1;
}
