/*
 * Opens one regular file and hands out its lines one at a time from a fixed buffer. The
 * constructor leaves the descriptor at -1 on any failure, and next then answers error. The
 * buffer's position and length carry over between calls, so bytes read past one line feed begin
 * the next line.
 */
#include "agent/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.h"
#include "core/file_read.h"
#include "core/limits.h"
#include "files/root.h"

namespace mvl {

FileLineReader::FileLineReader(const std::filesystem::path& path) {
  // Beneath its own folder and never through a link (files/root.h): a
  // transcript that is a link is not read.
  if (!path.has_parent_path()) return;
  Result<files::Root> folder = files::Root::open(path.parent_path());
  if (!folder.ok()) return;
  Result<UniqueFd> opened = folder->open_file(path.filename().native(), files::Links::none);
  if (!opened.ok()) return;
  fd_ = std::move(opened).value().release();
}

FileLineReader::~FileLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

LineRead FileLineReader::next(std::string& line) {
  line.clear();
  if (fd_ < 0) return LineRead::error;
  bool any = false;
  bool overlong = false;
  auto keep = [&](const char* from, std::size_t n) {
    if (overlong) return;
    // Once over the limit, the line's memory is given back and later pieces are dropped, but the
    // loop still runs to the line feed, so that the next call starts on a fresh line.
    if (line.size() + n > kMaxTranscriptLineBytes) {
      overlong = true;
      std::string().swap(line);
      return;
    }
    line.append(from, n);
  };
  for (;;) {
    if (pos_ == len_) {
      if (eof_) break;
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LineRead::error;
      }
      if (n == 0) {
        eof_ = true;
        break;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    any = true;
    const void* hit = std::memchr(buffer_ + pos_, '\n', len_ - pos_);
    if (!hit) {
      keep(buffer_ + pos_, len_ - pos_);
      pos_ = len_;
      continue;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_);
    keep(buffer_ + pos_, end - pos_);
    pos_ = end + 1;
    if (overlong) return LineRead::too_long;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return LineRead::line;
  }
  if (overlong) return LineRead::too_long;
  // A file that ends in a line feed yields no empty last line: "a\n" gives a line, then the end.
  if (!any || line.empty()) return LineRead::end;
  if (line.back() == '\r') line.pop_back();
  return LineRead::line;
}

}  // namespace mvl
