#pragma once
// Pseudo terminals: a program started on the secondary side of a new
// terminal, with this program holding the primary side.
//
//   PtyCommand cmd;
//   cmd.program = "/usr/bin/claude";         // a path, never searched on PATH
//   cmd.args = {"--permission-mode", "auto"};
//   cmd.env = current_environment();         // the whole environment
//   cmd.cwd = project;
//   cmd.size = {24, 80};
//   auto child = PtyChild::spawn(cmd);       // Result<std::shared_ptr<PtyChild>>
//   (*child)->write_all("hello\r");
//   std::size_t n = (*child)->read(buffer);   // 0: the output has ended
//
// Promises:
// - The child runs in a session and process group of its own (both ids are
//   its process id) with the terminal as its controlling terminal and as
//   its standard input, output and error; every signal at its default
//   disposition, an empty signal mask, and no descriptor of ours but 0-2.
// - A program that cannot be started (missing, not executable, working
//   folder missing) is an error of `spawn` naming the program and the
//   system's reason; no child is left behind.
// - `read` blocks until output arrives, the output ends (`EIO` once every
//   holder of the secondary side has closed it), or `stop` was called; it
//   answers 0 in the last two cases and never again anything else. When it
//   answers 0 the child has been reaped (`try_reap` has its status).
// - The child is reaped as soon as it ends while someone reads: its end
//   wakes `read`, which ends what the child left running in its group (so
//   nothing of it holds the terminal open) and reaps it, then hands out the
//   output still waiting before it answers 0. Nothing started here stays a
//   zombie until the program quits.
// - `stop` sends SIGHUP to the child's process group, waits up to 2 s for
//   the child to end, then sends SIGKILL to the group, reaps the child and
//   wakes every `read`. The destructor stops the child too, so nothing
//   started here outlives its `PtyChild`.
// - Every method may be called from any thread; `write_all` and `resize`
//   from one thread while another reads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "os/child.h"

namespace mvl {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct PtyCommand {
  std::string program;            // argv[0]; an absolute or relative path
  std::vector<std::string> args;  // after argv[0]
  EnvPairs env;                   // the child's whole environment
  std::optional<std::filesystem::path> cwd;
  PtySize size;
};

// How a child ended.
struct PtyExit {
  std::optional<int> exit_code;
  std::optional<int> term_signal;
};

class PtyChild {
 public:
  static Result<std::shared_ptr<PtyChild>> spawn(const PtyCommand& command);

  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();

  int pid() const { return pid_; }

  // Reads at most `buffer.size()` bytes of the terminal's output; 0 when the
  // output has ended or the child was stopped. A read error other than the
  // end of output also answers 0 (the output cannot go on).
  std::size_t read(std::span<char> buffer);
  // As `read`, without waiting: the bytes already waiting (at most
  // `buffer.size()`), 0 when none wait, the output has ended or the child
  // was stopped (a later `read` tells which).
  std::size_t read_waiting(std::span<char> buffer);

  // Writes all of `data` to the terminal's input; the system's error text
  // when that fails.
  Status write_all(std::string_view data);

  // Sets the terminal's size (pixel sizes 0); the child gets SIGWINCH.
  Status resize(PtySize size);

  // Asks the child to draw its screen again (SIGWINCH to its group, as a
  // change of size would); nothing once it has been reaped.
  void redraw();

  // Ends the child's process group (see above) and reaps the child. Safe to
  // call more than once; later calls return at once.
  void stop();

  // Reaps the child when it has ended, without waiting; its exit status
  // once reaped.
  std::optional<PtyExit> try_reap();

 private:
  PtyChild(int master, int pid, int pidfd, int wake_read, int wake_write);

  std::size_t read_within(std::span<char> buffer, int timeout_ms);

  // With `mutex_` held.
  bool reap_locked(bool wait);

  int master_;
  int pid_;
  int pidfd_;  // wakes `read` at the child's end; -1 without process descriptors
  int wake_read_;
  int wake_write_;
  std::mutex mutex_;  // guards the fields below
  bool stopped_ = false;
  std::optional<PtyExit> exit_;
};

}  // namespace mvl
