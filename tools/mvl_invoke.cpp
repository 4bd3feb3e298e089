// mvl-invoke: runs one command of the desktop program through its real
// dispatcher, without any window.
//
//   mvl-invoke [--wait SECONDS] NAME ['JSON']
//   mvl-invoke --stdin
//   mvl-invoke --list [--args]
//   mvl-invoke --describe NAME
//
// --list prints the name of every command of the table, one a line, sorted
// by their bytes, and exits 0; with --args each line also holds the
// command's kind and its arguments as the table decodes them:
//
//   set_workspace sync path: string
//   agent_start async tool: string, cwd?: string, ...
//
// ("?" marks an argument that may be left out). --describe prints the same
// of one command, an argument a line; an unknown name exits 1.
//
// The agents installed with the program (`agents/bin` of the resources
// folder) are put last on the PATH, as the desktop program does.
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
//
// --stdin keeps one application running over many commands: it takes the
// same setup steps as --wait, then reads one JSON object a line from
// standard input, {"name": NAME, "args": {...}} ("args" may be left out; an
// "id" of any JSON value is handed back with the answer). Synchronous
// commands run one after another on the reading thread, asynchronous ones
// in the pool, as in the desktop program. Standard output carries one
// compact JSON object a line, each of one of these shapes:
//
//   {"name": NAME, "answer": VALUE}      a command's result (with "id")
//   {"name": NAME, "error": TEXT}        a command's error (with "id")
//   {"event": NAME, "payload": VALUE}    an event, as it is emitted
//   {"error": TEXT, "line": N}           an input line that is no command
//
// When the input ends, the commands still running are answered (for at
// most 10 minutes), then every agent is ended and the background threads
// are stopped; exit 0.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "core/json.h"
#include "core/log.h"
#include "os/lookup.h"
#include "shell/app.h"

namespace {

constexpr const char* kUsage =
    "usage: mvl-invoke [--wait SECONDS] NAME ['JSON'] | --stdin | --list [--args] | --describe "
    "NAME\n";

const char* kind_word(mvl::CommandKind kind) {
  return kind == mvl::CommandKind::async ? "async" : "sync";
}

std::string arg_text(const mvl::ArgInfo& info) {
  return info.key + (info.optional ? "?: " : ": ") + info.type;
}

// "NAME KIND key: type, key?: type".
std::string signature_line(const mvl::CommandTable::Entry& entry) {
  std::string line = entry.name + " " + kind_word(entry.kind);
  for (std::size_t i = 0; i < entry.args.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += arg_text(entry.args[i]);
  }
  return line;
}

std::string description(const mvl::CommandTable::Entry& entry) {
  std::string out = entry.name + " (" + kind_word(entry.kind) + ")\n";
  if (entry.args.empty()) out += "  no arguments\n";
  for (const mvl::ArgInfo& info : entry.args) {
    out += "  " + arg_text(info) + (info.optional ? "  (may be left out)" : "") + "\n";
  }
  return out;
}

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

// Standard output of --stdin: whole lines, from any thread.
class JsonLines {
 public:
  void write(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    print(stdout, line);
  }

 private:
  std::mutex mutex_;
};

class LineEvents final : public mvl::EventSink {
 public:
  explicit LineEvents(JsonLines& out) : out_(out) {}
  void emit(std::string_view name, const mvl::json::Value& payload) override {
    out_.write(mvl::json::dump_compact(mvl::json::Value{{"event", name}, {"payload", payload}}));
  }

 private:
  JsonLines& out_;
};

// The commands dispatched and not yet answered.
class InFlight {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    changed_.notify_all();
  }
  bool wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// The id and the answer are JSON texts already (the request's id as the
// writer wrote it, the dispatcher's answer), spliced in as they are: keys
// in this order, which a parsed value would not keep.
std::string answer_line(std::string_view name, const std::optional<std::string>& id,
                        const mvl::Answer& answer) {
  std::string line = "{\"name\":" + mvl::json::quote(name);
  if (id) line += ",\"id\":" + *id;
  line += answer.ok ? ",\"answer\":" : ",\"error\":";
  line += answer.json;
  line += '}';
  return line;
}

int run_stdin() {
  JsonLines out;
  LineEvents events(out);
  InFlight in_flight;  // outlives the application, whose tasks answer through it
  mvl::AppOptions options;
  options.front_end = &events;
  mvl::App app(std::move(options));
  if (mvl::Status started = app.setup(); !started.ok()) {
    print(stderr, "Failed to setup app: " + started.error() + "\n");
    return 101;
  }
  std::string text;
  for (std::uint64_t number = 1; std::getline(std::cin, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto refuse = [&](std::string_view why) {
      out.write(mvl::json::dump_compact(mvl::json::Value{{"error", why}, {"line", number}}));
    };
    mvl::Result<mvl::json::Value> parsed = mvl::json::parse_lenient(text);
    if (!parsed.ok()) {
      refuse("the line is no JSON: " + parsed.error());
      continue;
    }
    mvl::json::Value line = std::move(parsed).value();
    if (!line.is_object() || !line.contains("name") || !line["name"].is_string()) {
      refuse("a line is an object with a \"name\" text");
      continue;
    }
    mvl::json::Value args = line.contains("args") ? line["args"] : mvl::json::Value::object();
    if (!args.is_object()) {
      refuse("\"args\" is an object");
      continue;
    }
    std::string name = line["name"].get<std::string>();
    std::optional<std::string> id;
    if (line.contains("id")) id = mvl::json::dump_compact(line["id"]);
    mvl::Invocation call;
    call.command = name;
    call.payload = std::move(args);
    call.respond = [&out, &in_flight, name, id](mvl::Answer answer) {
      out.write(answer_line(name, id, answer));
      in_flight.done();
    };
    in_flight.add();
    if (!mvl::invoke_handler(app.commands(), app.context(), std::move(call))) {
      out.write(answer_line(name, id, mvl::Answer::failure(mvl::command_not_found_text(name))));
      in_flight.done();
    }
  }
  if (!in_flight.wait_all(std::chrono::minutes(10))) {
    print(stderr, "mvl-invoke: commands still running at the end of the input\n");
  }
  app.shutdown();
  return 0;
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
  bool with_args = false;
  std::optional<std::string> describe;
  bool from_stdin = false;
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
    } else if (arg == "--args") {
      with_args = true;
    } else if (arg == "--describe") {
      if (i + 1 >= argc) {
        print(stderr, kUsage);
        return 2;
      }
      describe = std::string(argv[++i]);
    } else if (arg == "--stdin") {
      from_stdin = true;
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
  mvl::add_bundled_agents_to_path();
  if (with_args && !list) {
    print(stderr, kUsage);
    return 2;
  }
  if (describe) {
    if (list || name || wait_secs || from_stdin) {
      print(stderr, kUsage);
      return 2;
    }
    mvl::App app(mvl::AppOptions{});
    const mvl::CommandTable::Entry* entry = app.commands().find(*describe);
    if (entry == nullptr) {
      print(stderr, mvl::command_not_found_text(*describe) + "\n");
      return 1;
    }
    print(stdout, description(*entry));
    return 0;
  }
  if (from_stdin) {
    if (list || name || wait_secs) {
      print(stderr, kUsage);
      return 2;
    }
    return run_stdin();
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
      out += with_args ? signature_line(*app.commands().find(command)) : std::string(command);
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
