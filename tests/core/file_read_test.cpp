// Which files the readers open: regular files on a disk or in memory, never
// a folder, a device, a pipe or the kernel's proc and sys files; and the
// descriptor they hand out blocks on reads.
#include "core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/tempdir.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FileReadTest, OpensOnlyRegularFilesOutsideProcAndSys) {
  auto scratch = TempDir::create("mvl-file-read-");
  ASSERT_TRUE(scratch.ok());
  const fs::path disk = scratch->path() / "a.md";
  write(disk, "disk");
  const fs::path fifo = scratch->path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    bool opens;
  };
  std::vector<Case> cases = {
      {disk, true},         {scratch->path(), false},     {fifo, false},
      {"/dev/null", false}, {"/proc/self/status", false}, {"/sys/kernel/uevent_seqnum", false}};
  // A file system in memory sits on an anonymous device like proc does.
  if (fs::is_directory("/dev/shm")) {
    const fs::path shm = fs::path("/dev/shm") / ("mvl-file-read-" + std::to_string(::getpid()));
    write(shm, "memory");
    cases.push_back({shm, true});
  }
  for (const Case& c : cases) {
    Result<std::string> text = read_file_text(c.path);
    EXPECT_EQ(text.ok(), c.opens) << c.path;
    Result<int> fd = open_regular_file(c.path);
    ASSERT_EQ(fd.ok(), c.opens) << c.path;
    if (fd.ok()) {
      EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
      ::close(*fd);
    }
  }
  if (fs::is_directory("/dev/shm")) fs::remove(cases.back().path);
  EXPECT_EQ(read_file_text(disk).value(), "disk");
}

}  // namespace
}  // namespace mvl
