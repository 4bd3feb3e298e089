/*
 * Turns the autostart setting into a desktop entry on disk, or takes that entry away. Switching on
 * first resolves the running executable and checks it is still the file at that path, then escapes
 * the path into an Exec line and writes the entry atomically. Nothing is cached between calls: the
 * entry's presence on disk is the only state, so each query looks at the file system again.
 * Failures come back as Result or Status values.
 */
#include "os/autostart.h"

#include <sys/stat.h>

#include <system_error>

#include "core/atomic_write.h"
#include "core/json.h"
#include "os/folders.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "io.mervoline.desktop.desktop";

// Characters that force an argument of `Exec` into double quotes.
bool is_reserved(char c) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  return reserved.find(c) != std::string_view::npos;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

Result<fs::path> autostart_entry_path() {
  auto config_home = xdg_config_home();
  if (!config_home) return Error{"autostart: no configuration folder"};
  return *config_home / "autostart" / std::string(kEntryName);
}

Result<std::string> desktop_exec_value(const fs::path& program) {
  const std::string& text = program.native();
  // An empty path is not absolute either, so it is refused here too.
  if (!program.is_absolute()) return Error{"autostart: program path is not absolute"};
  if (!json::is_valid_utf8(text)) return Error{"autostart: program path is not valid UTF-8"};
  bool quote = false;
  for (char c : text) {
    // A line break or tab has an escape of its own in the key file; no other
    // control character can be written.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') ||
        c == 0x7f) {
      return Error{"autostart: program path holds a control character"};
    }
    // Carriage return is missing from the reserved set, so it is tested separately.
    if (is_reserved(c) || c == '\r') quote = true;
  }

  // The quoting rule of the command line first...
  std::string argument;
  if (quote) argument.push_back('"');
  for (char c : text) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument.push_back('\\');
    argument.push_back(c);
    // A percent sign starts a field code in Exec, so it is doubled whether or not the argument is
    // quoted.
    if (c == '%') argument.push_back('%');
  }
  if (quote) argument.push_back('"');

  // ...then the string escapes of the key file.
  std::string value;
  // This pass must come second, because it also doubles the backslashes added above: /opt/a$b
  // becomes "/opt/a\$b" and then "/opt/a\\$b".
  for (char c : argument) {
    if (c == '\n') {
      value += "\\n";
    } else if (c == '\t') {
      value += "\\t";
    } else if (c == '\r') {
      value += "\\r";
    } else {
      if (c == '\\') value.push_back('\\');
      value.push_back(c);
    }
  }
  return value;
}

Result<std::string> autostart_entry_text(const fs::path& program) {
  MVL_ASSIGN_OR_RETURN(auto exec, desktop_exec_value(program));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Mervoline\n"
         "Comment=Mervoline Desktop\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status enable_autostart(const fs::path& program) {
  MVL_ASSIGN_OR_RETURN(auto path, autostart_entry_path());
  // The text is built before the disk is touched, so a refused path leaves an existing entry as it
  // was.
  MVL_ASSIGN_OR_RETURN(auto text, autostart_entry_text(program));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error{error_text(ec)};
  return write_string_atomic(path, text);
}

Status disable_autostart() {
  MVL_ASSIGN_OR_RETURN(auto path, autostart_entry_path());
  std::error_code ec;
  // A missing file sets no error here, only a false return value.
  fs::remove(path, ec);
  if (ec) return Error{error_text(ec)};
  return {};
}

bool autostart_enabled() {
  auto path = autostart_entry_path();
  if (!path) return false;
  std::error_code ec;
  // Errors such as an unreadable folder count as not enabled.
  return fs::is_regular_file(*path, ec);
}

Result<fs::path> program_on_disk(const fs::path& reported, const fs::path& running) {
  struct stat named {};
  struct stat held {};
  // stat follows /proc/self/exe to the running file even after its name is gone. Inode numbers are
  // unique only within one device, so both are compared.
  if (::stat(reported.c_str(), &named) == 0 && ::stat(running.c_str(), &held) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    return reported;
  }
  return Error{"autostart: the program file " + reported.string() +
               " was replaced or removed since this program started (an upgrade?); start the "
               "program again and then switch this on"};
}

Result<fs::path> running_program_path() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"autostart: " + error_text(ec)};
  return program_on_disk(program, "/proc/self/exe");
}

Status apply_autostart(bool enabled) {
  // Switching off never needs the program's path, so it still works after the executable was
  // replaced.
  if (!enabled) return disable_autostart();
  MVL_ASSIGN_OR_RETURN(auto program, running_program_path());
  return enable_autostart(program);
}

}  // namespace mvl
