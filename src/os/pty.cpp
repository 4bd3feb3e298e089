#include "os/pty.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/errors.h"

namespace mvl {

namespace {

constexpr auto kHangupGrace = std::chrono::seconds(2);
constexpr auto kReapPoll = std::chrono::milliseconds(10);

PtyExit exit_of(int status) {
  PtyExit out;
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.term_signal = WTERMSIG(status);
  return out;
}

// Whether the child has ended, without reaping it (so its process id, and
// with it the group id, stays taken until we reap).
bool has_ended(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // not our child any more: nothing to wait for
  }
  return info.si_pid == pid;
}

// Everything the child needs, built before the fork: after it only
// async-signal-safe calls are made.
struct ExecImage {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ExecImage exec_image(const PtyCommand& command) {
  ExecImage image;
  image.strings.reserve(1 + command.args.size() + command.env.size());
  image.strings.push_back(command.program);
  for (const std::string& arg : command.args) image.strings.push_back(arg);
  const std::size_t argc = image.strings.size();
  for (const auto& [name, value] : command.env) {
    if (name.empty() || name.find('=') != std::string::npos) continue;
    image.strings.push_back(name + "=" + value);
  }
  for (std::size_t i = 0; i < image.strings.size(); ++i) {
    (i < argc ? image.argv : image.envp).push_back(image.strings[i].data());
  }
  image.argv.push_back(nullptr);
  image.envp.push_back(nullptr);
  return image;
}

[[noreturn]] void child_fail(int report_fd, int error) {
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t done = 0;
  while (done < sizeof error) {
    ssize_t n = ::write(report_fd, bytes + done, sizeof error - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

}  // namespace

PtyChild::PtyChild(int master, int pid, int pidfd, int wake_read, int wake_write)
    : master_(master), pid_(pid), pidfd_(pidfd), wake_read_(wake_read), wake_write_(wake_write) {}

Result<std::shared_ptr<PtyChild>> PtyChild::spawn(const PtyCommand& command) {
  ExecImage image = exec_image(command);
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return Error{fmt::format("{}: {}", command.program, os_error_text(errno))};
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Error{fmt::format("{}: {}", command.program, os_error_text(error))};
  }

  winsize size{};
  size.ws_row = command.size.rows;
  size.ws_col = command.size.cols;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    const int error = errno;
    for (int fd : {report[0], report[1], wake[0], wake[1]}) ::close(fd);
    return Error{fmt::format("pseudo terminal: {}", os_error_text(error))};
  }
  if (pid == 0) {
    // The child: forkpty made it a session leader with the terminal as its
    // controlling terminal and standard streams.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // Every descriptor above 2 closes at exec, the report pipe with them.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report[1], errno);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    child_fail(report[1], errno);
  }

  ::close(report[1]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  int error = 0;
  std::size_t got = 0;
  char* into = reinterpret_cast<char*>(&error);
  while (got < sizeof error) {
    ssize_t n = ::read(report[0], into + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);

  // The child is not reaped before its `PtyChild` reaps it, so the process
  // descriptor cannot name another process.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  std::shared_ptr<PtyChild> child(new PtyChild(master, pid, pidfd, wake[0], wake[1]));
  if (got == sizeof error) {
    child->stop();
    if (!cwd.empty() && error == ENOENT && !std::filesystem::is_directory(cwd)) {
      return Error{fmt::format("{}: {}: {}", command.program, cwd, os_error_text(error))};
    }
    return Error{fmt::format("{}: {}", command.program, os_error_text(error))};
  }
  return child;
}

PtyChild::~PtyChild() {
  stop();
  ::close(master_);
  if (pidfd_ >= 0) ::close(pidfd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::size_t PtyChild::read(std::span<char> buffer) { return read_within(buffer, -1); }

std::size_t PtyChild::read_waiting(std::span<char> buffer) { return read_within(buffer, 0); }

// `timeout_ms` is 0 (what waits) or -1 (until output, its end or a stop).
std::size_t PtyChild::read_within(std::span<char> buffer, int timeout_ms) {
  if (buffer.empty()) return 0;
  bool reaped = false;
  {
    std::lock_guard lock(mutex_);
    reaped = exit_.has_value();
  }
  // Without a process descriptor the child's end is looked for every
  // `kReapPoll` while we wait.
  const int poll_ms =
      pidfd_ < 0 && timeout_ms != 0 ? static_cast<int>(kReapPoll.count()) : timeout_ms;
  pollfd fds[3] = {{master_, POLLIN, 0}, {wake_read_, POLLIN, 0}, {-1, POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = fds[2].revents = 0;
    // A reaped child's descriptor stays readable: it is watched until then.
    fds[2].fd = reaped ? -1 : pidfd_;
    const int ready = ::poll(fds, 3, poll_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[1].revents != 0) return 0;  // stopped
    if (!reaped && (fds[2].revents != 0 || (pidfd_ < 0 && fds[0].revents == 0))) {
      std::lock_guard lock(mutex_);
      reaped = reap_locked(false);  // its group goes with it, so the output ends
    }
    if (fds[0].revents == 0) {
      if (timeout_ms == 0) return 0;  // nothing waiting
      continue;
    }
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (timeout_ms == 0) return 0;
      continue;
    }
    // EIO: every holder of the secondary side has closed it. The child is
    // ending or has ended: it is reaped before the end is reported.
    stop();
    return 0;
  }
}

Status PtyChild::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(master_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{master_, POLLOUT, 0};
        (void)::poll(&out, 1, 100);
        continue;
      }
      return os_error(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status PtyChild::resize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return os_error(errno);
  return ok_status();
}

void PtyChild::redraw() {
  std::lock_guard lock(mutex_);
  if (!exit_) ::kill(-pid_, SIGWINCH);
}

bool PtyChild::reap_locked(bool wait) {
  if (exit_) return true;
  if (!wait && !has_ended(pid_)) return false;
  // Whatever the leader left running in its group goes with it; the leader
  // is not reaped yet, so the group id cannot have been reused.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      exit_ = exit_of(status);
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    exit_ = PtyExit{};  // not ours to wait for (already reaped elsewhere)
    return true;
  }
}

std::optional<PtyExit> PtyChild::try_reap() {
  std::lock_guard lock(mutex_);
  if (reap_locked(false)) return exit_;
  return std::nullopt;
}

void PtyChild::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (!exit_) {
    ::kill(-pid_, SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + kHangupGrace;
    // A process descriptor wakes us the moment the child ends, so a stop
    // takes as long as the child needs, not a multiple of the poll period.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    while (!has_ended(pid_)) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (pidfd < 0) {
        std::this_thread::sleep_for(kReapPoll);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      pollfd ended{pidfd, POLLIN, 0};
      (void)::poll(&ended, 1, static_cast<int>(left.count()));
    }
    if (pidfd >= 0) ::close(pidfd);
    reap_locked(true);  // SIGKILL to the group, then the blocking reap
  }
  const char byte = 1;
  (void)!::write(wake_write_, &byte, 1);
}

}  // namespace mvl
