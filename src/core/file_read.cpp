#include "core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/fd.h"
#include "core/unicode.h"

namespace mvl {

Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& take) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{os_error_text(errno)};
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    if (n == 0) break;
    take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return ok_status();
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::string out;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  MVL_TRY(read_file_chunks(path, [&out](std::string_view piece) { out.append(piece); }));
  return out;
}

Result<std::string> read_file_text(const std::filesystem::path& path) {
  MVL_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  if (!unicode::is_valid_utf8(bytes)) return Error{std::string(kInvalidUtf8StreamText)};
  return bytes;
}

}  // namespace mvl
