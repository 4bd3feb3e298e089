#pragma once
// Checks that need permissions to hold (an unreadable folder, a read-only
// one) also run as root, as CI does: `run_unprivileged` runs the check in a
// forked child that hands `tree` to the unprivileged user `nobody` and takes
// on that user's ids (setresuid), so that permissions stop it as they stop
// any user. Without root the check runs in the calling process.
//
// The child has only the calling thread: the check calls plain functions
// (no task pool of a running App). Its failures are printed by the child
// and make the calling test fail.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

namespace mvl::test {

inline void run_unprivileged(const std::filesystem::path& tree,
                             const std::function<void()>& check) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) {
    check();
    return;
  }
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    // The way to the tree may be walked; the tree is the user's own.
    const fs::path absolute = fs::absolute(tree);
    for (fs::path up = absolute.parent_path(); !up.empty(); up = up.parent_path()) {
      struct stat st {};
      if (::stat(up.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
        ::chmod(up.c_str(), (st.st_mode & 07777) | S_IXOTH);
      if (up == up.parent_path()) break;
    }
    std::error_code ec;
    ::lchown(absolute.c_str(), uid, gid);
    for (fs::recursive_directory_iterator it(absolute, ec), end; !ec && it != end; it.increment(ec))
      ::lchown(it->path().c_str(), uid, gid);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      std::cerr << "cannot take on the ids of nobody\n";
      ::_exit(2);
    }
    check();
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged check failed (status " << status << ")";
  // Root takes the tree back, so the test's own clean-up works as before.
  std::error_code ec;
  ::lchown(tree.c_str(), 0, 0);
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec))
    ::lchown(it->path().c_str(), 0, 0);
}

}  // namespace mvl::test
