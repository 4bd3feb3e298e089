#pragma once
// Reading the first lines of a JSON Lines file through an 8 KiB buffer, as
// the session listers do: only regular files are opened (core/file_read.h),
// a line's "\n" or "\r\n" is removed, and only the bytes up to the lines
// asked for are read. A line longer than kMaxTranscriptLineBytes
// (core/limits.h) is read past, never held: `too_long`. One reader per
// thread.

#include <cstddef>
#include <filesystem>
#include <string>

namespace mvl {

enum class LineRead { line, end, error, too_long };

class FileLineReader {
 public:
  explicit FileLineReader(const std::filesystem::path& path);
  ~FileLineReader();
  FileLineReader(const FileLineReader&) = delete;
  FileLineReader& operator=(const FileLineReader&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The next line into `line`; `end` at the end of the file (a last line
  // without a line feed is still a line), `error` after a read error.
  LineRead next(std::string& line);

 private:
  int fd_ = -1;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace mvl
