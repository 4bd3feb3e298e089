/*
 * Turns error numbers, error codes and exceptions into message texts. System failures all pass
 * through os_error_text, so one number reads the same by whichever route it arrives; os_error adds
 * a code that callers can branch on.
 */
#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace mvl {

std::string os_error_text(int errnum) {
  // strerrordesc_np is not translated: the same text in every locale.
  const char* text = ::strerrordesc_np(errnum);
  // The lookup gives null for a number it does not know: 9999 becomes "Unknown error 9999 (os
  // error 9999)".
  const std::string message = text != nullptr ? text : fmt::format("Unknown error {}", errnum);
  return fmt::format("{} (os error {})", message, errnum);
}

Error os_error(int errnum) {
  ErrorCode code = ErrorCode::other;
  if (errnum == ENOENT) code = ErrorCode::not_found;
  if (errnum == EEXIST) code = ErrorCode::exists;
  if (errnum == EFBIG) code = ErrorCode::too_large;
  return Error{os_error_text(errnum), code};
}

Error io_error(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    Error out = os_error(error.value());
    out.message = io_error_to_string(error);
    return out;
  }
  return io_error(error);
}

std::string io_error_to_string(const std::error_code& error) {
  const auto& category = error.category();
  // Both categories carry errno values on Linux; another category's number would pick an unrelated
  // message.
  if (category == std::system_category() || category == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string io_error_to_string(const std::system_error& error) {
  return io_error_to_string(error.code());
}

std::string window_error_to_string(std::string_view shell_message) {
  return std::string(shell_message);
}

std::string remove_file_and_error_text(const std::filesystem::path& path,
                                       const std::error_code& error) {
  // The removal reports into its own error code, so it neither throws nor hides the rename's
  // error.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return io_error_to_string(error);
}

std::string no_tasks_file_error(const std::error_code& /*error*/) { return "no_tasks_file"; }

}  // namespace mvl
