#pragma once
// Child processes: the one way this program starts another program.
//
// `run_child` starts a program from an explicit argument vector and an
// explicit environment (never through a shell, so no argument is ever
// interpreted), optionally in another working folder and with bytes on its
// standard input, captures its standard output and standard error on a
// reader thread, and waits for it with a time limit:
//
//   ChildCommand cmd;
//   cmd.program = "/usr/bin/pandoc";          // a path, never searched on PATH
//   cmd.args = {"-t", "plain", file};
//   cmd.env = current_environment();          // the whole environment
//   cmd.time_limit = std::chrono::seconds(60);
//   auto run = run_child(cmd);                // Result<ChildResult>
//
// Promises:
// - The child runs in a process group of its own (its id is the child's
//   process id), with every signal at its default disposition and an empty
//   signal mask, and with no descriptor of ours other than 0, 1 and 2.
// - The child dies with the thread that started it (it is killed with
//   SIGKILL when this program ends, even by kill -9): no child runs on
//   orphaned. The request is checked against our process id after it is
//   made, so a parent that ended in between never leaves the child running.
// - The child is checked at least every 100 ms. When the time limit passes
//   before the child has ended and its output pipes have closed, the whole
//   process group is killed with SIGKILL, the reader stops, and the result
//   says `timed_out`. Grandchildren that stay in the group die with it.
// - The child is always reaped before `run_child` returns; no thread of the
//   call outlives it.
// - An error result means the program could not be started (or could not
//   be waited for); the text names the program and the system's reason.
//   A program that started and then failed is a `ChildResult` with its
//   exit code or signal, never an error.
//
// Safe to call from any number of threads at once. Callers that start
// programs found by name look them up first (os/lookup.h).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mvl {

// An environment: (name, value) pairs in order. Duplicates may occur (a
// login shell's output is kept as printed); a child sees them all, and
// lookups take the first.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The environment of the running program, in the order of `environ`, for a
// child: without the settings the program chose for itself (below).
EnvPairs current_environment();
// The variable that names, separated by colons, the variables the program
// set for itself at its start; neither they nor it go to a child.
inline constexpr const char* kOwnSettingsVariable = "MVL_OWN_SETTINGS";
// Sets `name` to `value` for this program, unless it is set already (the
// user's value then holds and children inherit it), and names it in
// `kOwnSettingsVariable`. Answers whether it was set already. Only at the
// very start, before any thread exists: the environment is never changed
// while other threads (GLib's, the web engine's) may read it.
bool set_own_setting(const char* name, const char* value);
// The names a child must not inherit: the program's own settings and
// `kOwnSettingsVariable`, for a launcher that copies the environment itself.
std::vector<std::string> own_setting_names();
// The value of the first pair called `name`, if any.
std::optional<std::string> env_get(const EnvPairs& env, std::string_view name);
// Sets `name` to `value`: the first pair of that name takes the value and
// later ones are removed; without one, the pair is appended.
void env_set(EnvPairs& env, std::string_view name, std::string_view value);
// Removes every pair called `name`.
void env_unset(EnvPairs& env, std::string_view name);

// Where the child's standard input comes from.
enum class ChildInput {
  Null,     // the null device
  Inherit,  // our own standard input
  Bytes,    // `ChildCommand::input_bytes`, then end of file
};

// Where one of the child's output streams goes.
enum class ChildOutput {
  Capture,  // a pipe read by the reader thread
  Discard,  // the null device
  Inherit,  // our own stream
};

using ChunkSink = std::function<void(std::string_view chunk)>;

struct ChildCommand {
  // The executable: an absolute path, or one relative to the caller's
  // working folder (even when `cwd` is set). Never searched on PATH.
  std::string program;
  // The arguments after argv[0] (which is `program`).
  std::vector<std::string> args;
  // The child's whole environment; pairs with an empty name or a name
  // containing "=" are left out.
  EnvPairs env;
  // The child's working folder; the caller's when absent.
  std::optional<std::filesystem::path> cwd;

  ChildInput input = ChildInput::Null;
  std::string input_bytes;  // used with ChildInput::Bytes

  ChildOutput stdout_mode = ChildOutput::Capture;
  ChildOutput stderr_mode = ChildOutput::Capture;
  // With Capture: when set, every chunk read is handed to the sink (on the
  // reader thread, in order) instead of being kept in the result. A sink
  // must not throw.
  ChunkSink on_stdout;
  ChunkSink on_stderr;

  // How long the child may take, output included. There is no unlimited
  // wait: every caller names its limit.
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
};

struct ChildResult {
  int pid = 0;  // the child's process id, also its process group id
  bool timed_out = false;
  std::optional<int> exit_code;    // set when the child exited
  std::optional<int> term_signal;  // set when a signal ended it
  std::string out;                 // captured standard output
  std::string err;                 // captured standard error

  // Exited with code 0 within the time limit.
  bool succeeded() const { return !timed_out && exit_code == 0; }
};

Result<ChildResult> run_child(const ChildCommand& command);

}  // namespace mvl
