/*
 * Reads a byte range of a file in blocks of up to 1 MiB, hands its finished lines to a callback
 * and returns how many bytes those lines took. A line still without its line feed is left for a
 * later call: for "ab\ncd" the callback gets "ab" and the result is 3, so the next start is 3
 * further on.
 */
#include "distill/transcript_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/errors.h"
#include "core/file_read.h"
#include "core/limits.h"

namespace mvl {

Result<std::uint64_t> read_lines_from(const std::filesystem::path& path, std::uint64_t start,
                                      std::uint64_t limit,
                                      const std::function<void(std::string_view)>& take) {
  MVL_ASSIGN_OR_RETURN(int fd, open_regular_file(path));
  std::string buffer(std::size_t{1} << 20, '\0');
  std::string line;
  bool overlong = false;
  std::uint64_t done = 0;
  std::uint64_t complete = 0;
  int err = 0;
  while (done < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - done));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(start + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    std::uint64_t piece_at = done;
    done += static_cast<std::uint64_t>(n);
    while (!piece.empty()) {
      const std::size_t lf = piece.find('\n');
      const std::string_view part = piece.substr(0, lf);
      // An overlong line is dropped and its memory freed, but its bytes still count once its line
      // feed comes, so a later call does not meet it again.
      if (!overlong && line.size() + part.size() > kMaxTranscriptLineBytes) {
        overlong = true;
        std::string().swap(line);
      }
      if (!overlong) line.append(part);
      if (lf == std::string_view::npos) break;
      piece_at += lf + 1;
      piece.remove_prefix(lf + 1);
      complete = piece_at;
      if (!overlong) {
        std::string_view whole = line;
        if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
        take(whole);
      }
      line.clear();
      overlong = false;
    }
  }
  ::close(fd);
  // A read error replaces the count, although `take` may already have had lines.
  if (err != 0) return os_error(err);
  return complete;
}

}  // namespace mvl
