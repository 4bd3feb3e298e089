/* Test support: a library preloaded into a program under test that kills
 * the program with SIGKILL at its n-th write step, as a power cut or
 * `kill -9` would at that moment.
 *
 * A write step is one call of write, pwrite, ftruncate, fsync, fdatasync,
 * rename(at)(2), unlink(at), link(at), symlink(at) or an open that creates
 * or truncates, on a file under MVL_KILL_UNDER (a folder's absolute path;
 * descriptors are named through /proc/self/fd). Standard input, output and
 * error are never counted.
 *
 *   MVL_KILL_UNDER=/tmp/ws MVL_KILL_AT_STEP=3 program ...
 *     the third step under /tmp/ws does not happen: the process dies first;
 *   MVL_KILL_COUNT_FILE=/tmp/steps
 *     every step is also recorded there, one line "<n> <call> <path>", so a
 *     test learns how many steps a run takes (and what they are).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static long g_step;

static int fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  if (n < 0) return -1;
  out[n] = '\0';
  return 0;
}

static void at_path(int dirfd, const char* name, char* out, size_t size) {
  if (name == NULL) {
    out[0] = '\0';
    return;
  }
  if (name[0] == '/') {
    snprintf(out, size, "%s", name);
    return;
  }
  char dir[4096];
  if (dirfd == AT_FDCWD) {
    if (getcwd(dir, sizeof dir) == NULL) dir[0] = '\0';
  } else if (fd_path(dirfd, dir, sizeof dir) != 0) {
    dir[0] = '\0';
  }
  snprintf(out, size, "%s/%s", dir, name);
}

static void step(const char* call, const char* path) {
  const char* under = getenv("MVL_KILL_UNDER");
  if (under == NULL || path == NULL || strncmp(path, under, strlen(under)) != 0) return;
  const long n = __atomic_add_fetch(&g_step, 1, __ATOMIC_SEQ_CST);
  const char* count_file = getenv("MVL_KILL_COUNT_FILE");
  if (count_file != NULL) {
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, count_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[4200];
      const int len = snprintf(line, sizeof line, "%ld %s %s\n", n, call, path);
      if (len > 0) syscall(SYS_write, fd, line, (size_t)len);
      syscall(SYS_close, fd);
    }
  }
  const char* at = getenv("MVL_KILL_AT_STEP");
  if (at != NULL && atol(at) == n) syscall(SYS_kill, getpid(), SIGKILL);
}

static void fd_step(const char* call, int fd) {
  if (fd <= 2) return;
  char path[4096];
  if (fd_path(fd, path, sizeof path) == 0) step(call, path);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
  fd_step("write", fd);
  return NEXT(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  fd_step("pwrite", fd);
  return NEXT(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  fd_step("pwrite", fd);
  return NEXT(pwrite64)(fd, buf, n, at);
}
int ftruncate(int fd, off_t size) {
  fd_step("ftruncate", fd);
  return NEXT(ftruncate)(fd, size);
}
int ftruncate64(int fd, off64_t size) {
  fd_step("ftruncate", fd);
  return NEXT(ftruncate64)(fd, size);
}
int fsync(int fd) {
  fd_step("fsync", fd);
  return NEXT(fsync)(fd);
}
int fdatasync(int fd) {
  fd_step("fdatasync", fd);
  return NEXT(fdatasync)(fd);
}
int rename(const char* from, const char* to) {
  char path[4096];
  at_path(AT_FDCWD, to, path, sizeof path);
  step("rename", path);
  return NEXT(rename)(from, to);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  char path[4096];
  at_path(tofd, to, path, sizeof path);
  step("rename", path);
  return NEXT(renameat)(fromfd, from, tofd, to);
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  char path[4096];
  at_path(tofd, to, path, sizeof path);
  step("rename", path);
  return NEXT(renameat2)(fromfd, from, tofd, to, flags);
}
int unlink(const char* name) {
  char path[4096];
  at_path(AT_FDCWD, name, path, sizeof path);
  step("unlink", path);
  return NEXT(unlink)(name);
}
int unlinkat(int dirfd, const char* name, int flags) {
  char path[4096];
  at_path(dirfd, name, path, sizeof path);
  step("unlink", path);
  return NEXT(unlinkat)(dirfd, name, flags);
}
int link(const char* from, const char* to) {
  char path[4096];
  at_path(AT_FDCWD, to, path, sizeof path);
  step("link", path);
  return NEXT(link)(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  char path[4096];
  at_path(tofd, to, path, sizeof path);
  step("link", path);
  return NEXT(linkat)(fromfd, from, tofd, to, flags);
}

static int creates(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  if (creates(flags)) {
    char path[4096];
    at_path(AT_FDCWD, name, path, sizeof path);
    step("open", path);
  }
  return NEXT(open)(name, flags, mode);
}
int open64(const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  if (creates(flags)) {
    char path[4096];
    at_path(AT_FDCWD, name, path, sizeof path);
    step("open", path);
  }
  return NEXT(open64)(name, flags, mode);
}
int openat(int dirfd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  if (creates(flags)) {
    char path[4096];
    at_path(dirfd, name, path, sizeof path);
    step("open", path);
  }
  return NEXT(openat)(dirfd, name, flags, mode);
}
int openat64(int dirfd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  if (creates(flags)) {
    char path[4096];
    at_path(dirfd, name, path, sizeof path);
    step("open", path);
  }
  return NEXT(openat64)(dirfd, name, flags, mode);
}
