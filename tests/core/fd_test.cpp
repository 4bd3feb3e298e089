// The owned file descriptor: closed when its owner goes, handed on by
// moving, given up by release, and a close that reports its error.
#include "core/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace mvl {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItHoldsExactlyOnce) {
  int raw = -1;
  {
    UniqueFd fd(open_null());
    ASSERT_TRUE(fd.valid());
    raw = fd.get();
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  UniqueFd first(open_null());
  raw = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT: moved from on purpose
  EXPECT_EQ(second.get(), raw);
  UniqueFd third;
  third = std::move(second);
  EXPECT_TRUE(is_open(raw));
  const int other = open_null();
  third.reset(other);  // closes the one it held
  EXPECT_FALSE(is_open(raw));
  EXPECT_TRUE(is_open(other));
  EXPECT_EQ(third.close(), 0);
  EXPECT_FALSE(is_open(other));
  EXPECT_EQ(third.close(), 0);  // nothing held

  // A close that fails says why (here: closed behind the owner's back).
  UniqueFd stolen(open_null());
  ::close(stolen.get());
  EXPECT_EQ(stolen.close(), EBADF);
  EXPECT_FALSE(stolen);
}

TEST(UniqueFd, ReleaseGivesTheDescriptorAway) {
  UniqueFd fd(open_null());
  const int raw = fd.release();
  EXPECT_FALSE(fd);
  fd = UniqueFd();
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, AFailedOpenHoldsNothing) {
  UniqueFd fd(::open("/no/such/file", O_RDONLY));
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.get(), -1);
  EXPECT_EQ(UniqueFd(-5).get(), -1);
}

}  // namespace
}  // namespace mvl
