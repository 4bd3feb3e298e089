#include "os/child.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/fd.h"

extern char** environ;  // NOLINT: the process environment, read only here

namespace mvl {

// ---------------------------------------------------------------------------
// Environments.

namespace {

// Whether `name` is one of the program's own settings, named in `own`.
bool is_own_setting(std::string_view own, std::string_view name) {
  while (!own.empty()) {
    const std::size_t colon = own.find(':');
    if (own.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    own.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

EnvPairs current_environment() {
  const char* own_setting = std::getenv(kOwnSettingsVariable);
  const std::string_view own = own_setting == nullptr ? "" : own_setting;
  EnvPairs env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    if (name == kOwnSettingsVariable || is_own_setting(own, name)) continue;
    env.emplace_back(std::string(name), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::vector<std::string> own_setting_names() {
  std::vector<std::string> names{kOwnSettingsVariable};
  const char* listed = std::getenv(kOwnSettingsVariable);
  std::string_view own = listed == nullptr ? "" : listed;
  while (!own.empty()) {
    const std::size_t colon = own.find(':');
    if (colon != 0) names.emplace_back(own.substr(0, colon));
    if (colon == std::string_view::npos) break;
    own.remove_prefix(colon + 1);
  }
  return names;
}

bool set_own_setting(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return true;
  ::setenv(name, value, 1);
  const char* listed = std::getenv(kOwnSettingsVariable);
  const std::string own =
      listed == nullptr || *listed == '\0' ? std::string(name) : std::string(listed) + ":" + name;
  ::setenv(kOwnSettingsVariable, own.c_str(), 1);
  return false;
}

std::optional<std::string> env_get(const EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

void env_set(EnvPairs& env, std::string_view name, std::string_view value) {
  bool placed = false;
  for (auto it = env.begin(); it != env.end();) {
    if (it->first != name) {
      ++it;
    } else if (!placed) {
      it->second = std::string(value);
      placed = true;
      ++it;
    } else {
      it = env.erase(it);
    }
  }
  if (!placed) env.emplace_back(std::string(name), std::string(value));
}

void env_unset(EnvPairs& env, std::string_view name) {
  std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
}

namespace {

std::string os_text(int err) { return os_error_text(err); }

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{"cannot make a pipe: " + os_text(errno)};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd> make_eventfd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Error{"cannot make an event descriptor: " + os_text(errno)};
  return UniqueFd(fd);
}

void raise_event(const UniqueFd& fd) {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd.get(), &one, sizeof one);
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// ---------------------------------------------------------------------------
// The reader thread: writes the input bytes and reads both output pipes
// until every one of them is closed or `stop` is raised; then raises `done`.

struct IoState {
  UniqueFd in;   // our end of the child's standard input (write)
  UniqueFd out;  // our end of the child's standard output (read)
  UniqueFd err;  // our end of the child's standard error (read)
  std::string_view input;
  const ChunkSink* on_out = nullptr;
  const ChunkSink* on_err = nullptr;
  std::string out_bytes, err_bytes;
  UniqueFd stop, done;
  std::atomic<bool> finished{false};
};

// Reads what is there; false at end of file or on a read error.
bool drain(UniqueFd& fd, std::string& keep, const ChunkSink* sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      std::string_view chunk(buffer, static_cast<size_t>(n));
      if (sink != nullptr && *sink) (*sink)(chunk);
      else keep.append(chunk);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

void feed(IoState& io, size_t& written) {
  while (written < io.input.size()) {
    ssize_t n = ::write(io.in.get(), io.input.data() + written, io.input.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;  // the child closed its input (EPIPE) or another write error
  }
  io.in.reset();
}

void io_loop(IoState& io) {
  // A child that closes its input early must not kill us with SIGPIPE: the
  // signal a failed write raises is directed at this thread, so blocking it
  // here turns it into EPIPE. A pending one is dropped when the thread ends.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  size_t written = 0;
  if (io.in.valid()) {
    if (io.input.empty()) io.in.reset();
    else set_nonblocking(io.in.get());
  }
  if (io.out.valid()) set_nonblocking(io.out.get());
  if (io.err.valid()) set_nonblocking(io.err.get());

  while (io.in.valid() || io.out.valid() || io.err.valid()) {
    pollfd fds[4] = {
        {io.stop.get(), POLLIN, 0},
        {io.in.get(), POLLOUT, 0},
        {io.out.get(), POLLIN, 0},
        {io.err.get(), POLLIN, 0},
    };
    int n = ::poll(fds, 4, -1);  // negative descriptors are left out by poll
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & (POLLERR | POLLNVAL)) io.in.reset();
    else if (fds[1].revents & POLLOUT) feed(io, written);
    if (fds[2].revents != 0) drain(io.out, io.out_bytes, io.on_out);
    if (fds[3].revents != 0) drain(io.err, io.err_bytes, io.on_err);
  }
  io.in.reset();
  io.out.reset();
  io.err.reset();
  io.finished.store(true);
  raise_event(io.done);
}

// ---------------------------------------------------------------------------
// Starting the child.

// What the child does with its standard streams between fork and exec.
struct StreamAction {
  int child_fd = -1;
  int source_fd = -1;   // dup2 this onto child_fd, or
  int open_flags = -1;  // open /dev/null with these flags onto child_fd
};

// Wires one of the child's standard streams; `ours` receives our end of a
// pipe when the stream is captured.
Status wire_stream(std::vector<StreamAction>& actions, int child_fd, bool capture, bool discard,
                   UniqueFd& ours, UniqueFd& child_end) {
  if (capture) {
    MVL_ASSIGN_OR_RETURN(auto pipe, make_pipe());
    bool child_reads = child_fd == STDIN_FILENO;
    ours = std::move(child_reads ? pipe.write : pipe.read);
    child_end = std::move(child_reads ? pipe.read : pipe.write);
    actions.push_back({child_fd, child_end.get(), -1});
  } else if (discard) {
    actions.push_back({child_fd, -1, child_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY});
  }
  return ok_status();
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

struct Started {
  pid_t pid = 0;
  UniqueFd in, out, err;
};

// The child between fork and exec: only async-signal-safe calls. Reports
// the errno of a failed step on `report` and ends.
[[noreturn]] void child_fail(int report, int err) {
  [[maybe_unused]] auto n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void become_child(const std::vector<StreamAction>& actions, const char* cwd,
                               const char* program, char* const* argv, char* const* envp,
                               int report, pid_t parent) {
  auto fail = [report](int err) { child_fail(report, err); };
  // The child dies with us (a kill -9 of this program leaves no orphan);
  // a parent that ended before the request took effect ends the child now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) fail(errno);
  for (const StreamAction& action : actions) {
    if (action.source_fd >= 0) {
      if (action.source_fd == action.child_fd) {
        const int flags = ::fcntl(action.child_fd, F_GETFD);
        if (flags < 0 || ::fcntl(action.child_fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) fail(errno);
      } else if (::dup2(action.source_fd, action.child_fd) < 0) {
        fail(errno);
      }
    } else {
      const int fd = ::open("/dev/null", action.open_flags);
      if (fd < 0) fail(errno);
      if (fd != action.child_fd) {
        if (::dup2(fd, action.child_fd) < 0) fail(errno);
        ::close(fd);
      }
    }
  }
  if (cwd != nullptr && ::chdir(cwd) != 0) fail(errno);
  // Every descriptor but 0, 1, 2 and the report pipe (close-on-exec) goes.
  if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
  // Default dispositions first, then the empty mask.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  child_fail(report, errno);
}

Result<Started> spawn(const ChildCommand& cmd) {
  std::string program = cmd.program;
  auto fail = [&](const std::string& why) {
    return Error{fmt::format("cannot start {}: {}", cmd.program, why)};
  };
  if (program.empty()) return Error{"cannot start a program without a name"};
  // A relative program is meant relative to our folder, not the child's.
  if (cmd.cwd && program.front() != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute.string();
  }
  if (cmd.cwd) {
    struct stat st {};
    if (::stat(cmd.cwd->c_str(), &st) != 0)
      return fail(fmt::format("working folder {}: {}", cmd.cwd->string(), os_text(errno)));
    if (!S_ISDIR(st.st_mode))
      return fail(fmt::format("working folder {}: {}", cmd.cwd->string(), os_text(ENOTDIR)));
  }

  std::vector<StreamAction> actions;
  Started started;
  UniqueFd child_in, child_out, child_err;
  MVL_TRY(wire_stream(actions, STDIN_FILENO, cmd.input == ChildInput::Bytes,
                      cmd.input == ChildInput::Null, started.in, child_in));
  MVL_TRY(wire_stream(actions, STDOUT_FILENO, cmd.stdout_mode == ChildOutput::Capture,
                      cmd.stdout_mode == ChildOutput::Discard, started.out, child_out));
  MVL_TRY(wire_stream(actions, STDERR_FILENO, cmd.stderr_mode == ChildOutput::Capture,
                      cmd.stderr_mode == ChildOutput::Discard, started.err, child_err));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(cmd.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> env_texts;
  env_texts.reserve(cmd.env.size());
  for (const auto& [name, value] : cmd.env)
    if (!name.empty() && name.find('=') == std::string::npos)
      env_texts.push_back(name + "=" + value);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);
  const std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  // The child reports a failed step before exec through this pipe; exec
  // closes it, so an empty read means the program runs.
  auto report = make_pipe();
  if (!report) return std::move(report).take_error();

  // No handler of ours may run in the child between fork and its reset.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_child(actions, cmd.cwd ? cwd.c_str() : nullptr, program.c_str(), argv.data(),
                 envp.data(), report->write.get(), parent);
  }
  const int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(os_text(fork_err));
  report->write.reset();

  int child_err_no = 0;
  ssize_t n;
  do {
    n = ::read(report->read.get(), &child_err_no, sizeof child_err_no);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return fail(os_text(child_err_no));
  }
  started.pid = pid;
  return started;
}

// Kills the child's process group; the child itself is not reaped yet, so
// the group id cannot have been reused.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

void fill_status(ChildResult& result, int status) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

pid_t reap(pid_t pid, int& status) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

Result<ChildResult> run_child(const ChildCommand& command) {
  using Clock = std::chrono::steady_clock;
  MVL_ASSIGN_OR_RETURN(auto started, spawn(command));
  const pid_t pid = started.pid;
  const auto deadline = Clock::now() + command.time_limit;

  ChildResult result;
  result.pid = pid;
  auto give_up = [&](const std::string& why) -> Error {
    kill_group(pid);
    int status = 0;
    reap(pid, status);
    return Error{fmt::format("cannot run {}: {}", command.program, why)};
  };

  IoState io;
  io.in = std::move(started.in);
  io.out = std::move(started.out);
  io.err = std::move(started.err);
  io.input = command.input_bytes;
  io.on_out = &command.on_stdout;
  io.on_err = &command.on_stderr;
  auto stop = make_eventfd();
  if (!stop) return give_up(stop.error());
  auto done = make_eventfd();
  if (!done) return give_up(done.error());
  io.stop = std::move(*stop);
  io.done = std::move(*done);

  std::thread reader;
  try {
    reader = std::thread([&io] { io_loop(io); });
  } catch (const std::system_error& e) {
    return give_up(fmt::format("cannot start the output reader: {}", e.what()));
  }

  // Without a process descriptor (an old kernel or a filter) the loop
  // still wakes every 100 ms.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  std::string wait_error;
  for (;;) {
    if (!exited) {
      siginfo_t info{};
      int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc != 0 && errno != EINTR) {
        wait_error = os_text(errno);
        break;
      }
      if (rc == 0 && info.si_pid == pid) exited = true;
    }
    if (exited && io.finished.load()) break;
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(100, left.count()));
    // Each descriptor is watched only until it has fired once: both stay
    // readable afterwards.
    pollfd fds[2] = {{io.finished.load() ? -1 : io.done.get(), POLLIN, 0},
                     {exited ? -1 : pidfd.get(), POLLIN, 0}};
    ::poll(fds, 2, wait_ms);
  }

  if (result.timed_out || !wait_error.empty()) kill_group(pid);
  if (!io.finished.load()) raise_event(io.stop);
  reader.join();

  int status = 0;
  if (reap(pid, status) != pid && wait_error.empty()) wait_error = os_text(errno);
  if (!wait_error.empty())
    return Error{fmt::format("cannot wait for {}: {}", command.program, wait_error)};
  fill_status(result, status);
  result.out = std::move(io.out_bytes);
  result.err = std::move(io.err_bytes);
  return result;
}

}  // namespace mvl
