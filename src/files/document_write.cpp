/*
 * Writes a whole byte buffer to a file beneath a root: the path is first reduced to a relative
 * one, and the root's writer then calls the lambda with an open descriptor to fill.
 */
#include "files/document_write.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/errors.h"
#include "files/path_rules.h"
#include "files/root.h"

namespace mvl::files {

Status write_document(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::string_view bytes) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, relative_inside(root, path));
  MVL_ASSIGN_OR_RETURN(const Root held, Root::open(root));
  return held.write_from(rel, [&](int out) -> Status {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(out, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      // A write may take fewer bytes than offered, so the loop goes on with the remainder.
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
  });
}

}  // namespace mvl::files
