/*
 * Decides whether a file is a program by its name, its first bytes and its guessed content types.
 * `is_program_file` asks in that order and stops at the first yes, so the walk through the type
 * table is left for files whose name and header say nothing. `type_guess_names` serves the step
 * before: a caller guesses types from the names it returns and passes the guesses in. The tables
 * are constant and the functions keep no state.
 */
#include "desktop/program_files.h"
#include "core/text.h"

#include <algorithm>
#include <iterator>

namespace mvl {
namespace {

constexpr std::string_view kProgramTypes[] = {
    // Programs and libraries.
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-object",
    "application/x-mach-binary",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-dosexec",
    "application/x-msdos-program",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-shortcut",
    "application/x-java",
    "application/x-java-archive",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.android.package-archive",
    // Scripts.
    "application/x-shellscript",
    "application/x-sh",
    "text/x-sh",
    "application/x-csh",
    "text/x-python",
    "text/x-python3",
    "application/x-python-code",
    "application/x-perl",
    "text/x-perl",
    "application/x-ruby",
    "text/x-ruby",
    "text/tcl",
    "text/x-tcl",
    "text/vbscript",
    "text/x-vbscript",
    "application/x-bat",
    "application/x-msdos-batch",
    "application/x-powershell",
    // Installers, packages and launchers.
    "application/x-msi",
    "application/x-ms-installer",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-xpinstall",
    "application/x-desktop",
};

// Entries must be lower case and start with their dot, because they are compared with the lowered
// name: ".appimage" matches "Tool.AppImage", while an entry in capitals would match nothing.
constexpr std::string_view kProgramEndings[] = {
    ".desktop", ".sh",  ".bash", ".zsh", ".ksh",      ".csh",     ".fish",       ".command",
    ".py",      ".pyc", ".pyw",  ".pl",  ".rb",       ".tcl",     ".vbs",        ".wsf",
    ".ps1",     ".bat", ".cmd",  ".jar", ".jnlp",     ".class",   ".exe",        ".com",
    ".scr",     ".pif", ".msi",  ".msp", ".msix",     ".appx",    ".dll",        ".so",
    ".lnk",     ".deb", ".rpm",  ".apk", ".appimage", ".flatpak", ".flatpakref", ".flatpakrepo",
    ".snap",    ".run", ".bin",  ".xpi", ".x86_64",   ".elf",
};

// The result is a view into the caller's text and lives no longer than it. "setup.exe. " gives
// "setup.exe"; a name of nothing but dots and blanks gives an empty view.
std::string_view without_trailing_blanks_and_dots(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '.' ||
                           name.back() == '\n' || name.back() == '\r')) {
    name.remove_suffix(1);
  }
  return name;
}

bool has_program_ending(std::string_view name) {
  const std::string lower = ascii_lower(without_trailing_blanks_and_dots(name));
  return std::any_of(std::begin(kProgramEndings), std::end(kProgramEndings),
                     [&](std::string_view ending) {
                       // The name must be longer than the ending: "a.sh" counts, a file named just
                       // ".sh" does not.
                       return lower.size() > ending.size() && lower.ends_with(ending);
                     });
}

bool has_program_header(std::string_view head) {
  // The literal is split because a hex escape takes every hex digit after it, and the E of ELF is
  // one. A head shorter than a mark does not match it.
  return head.starts_with(
             "\x7f"
             "ELF") ||
         head.starts_with("MZ") || head.starts_with("#!");
}

}  // namespace

std::span<const std::string_view> program_content_types() { return kProgramTypes; }

std::vector<std::string> type_guess_names(std::string_view name) {
  std::vector<std::string> names{std::string(name)};
  const std::string_view bare = without_trailing_blanks_and_dots(name);
  // The name as given comes first; a trimmed one follows only if trimming removed something and
  // left something.
  if (bare.size() != name.size() && !bare.empty()) names.emplace_back(bare);
  return names;
}

bool is_program_file(std::string_view name, std::string_view head,
                     std::span<const std::string> guessed, const ContentTypeIsA& is_a) {
  if (has_program_ending(name) || has_program_header(head)) return true;
  for (const std::string& type : guessed) {
    for (const std::string_view program : kProgramTypes) {
      // The direct comparison still finds listed types when `is_a` is empty. Calling an empty
      // std::function would throw, hence the test before the call.
      if (type == program || (is_a && is_a(type, program))) return true;
    }
  }
  return false;
}

}  // namespace mvl
