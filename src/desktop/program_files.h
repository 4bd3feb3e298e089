#pragma once
// Files that run code when the system's default handler opens them:
// programs, libraries, scripts, installers, packages and launchers. The
// opener (desktop/gtk/opener.cpp) opens the folder that holds such a file
// instead of the file, whatever its execute bit says, so that nothing
// received into the workspace is started by a double click's worth of
// trust. Pure; any thread.
//
// A file counts as a program when any of these holds:
//   - its name, without trailing blanks and dots, ends with one of the
//     endings of programs and installers (".sh", ".py", ".jar", ".exe",
//     ".msi", ".deb", ".AppImage", ".desktop", ... in any letter case);
//   - its first bytes are an ELF or PE header ("\x7fELF", "MZ") or a
//     "#!" line;
//   - one of the content types guessed for it (GIO's guess by name and by
//     data, see below) is or descends from one of `program_content_types`.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// The shared-mime-info types of programs and installers
// ("application/x-executable", "application/x-sharedlib",
// "application/x-shellscript", "text/x-python", "application/x-java-archive",
// "application/x-msdownload", "application/x-msi",
// "application/vnd.debian.binary-package", "application/x-desktop", ...).
std::span<const std::string_view> program_content_types();

// The names a file's type is guessed from: its own, and, when that differs,
// the name without trailing blanks and dots (what a launcher or another
// program may take the name for).
std::vector<std::string> type_guess_names(std::string_view name);

// `is_a(type, program_type)`: whether the guessed `type` is or descends
// from `program_type` (g_content_type_is_a).
using ContentTypeIsA = std::function<bool(std::string_view type, std::string_view program_type)>;

// Whether the file named `name`, whose first bytes are `head` and whose
// guessed content types are `guessed`, is a program (see above).
bool is_program_file(std::string_view name, std::string_view head,
                     std::span<const std::string> guessed, const ContentTypeIsA& is_a);

}  // namespace mvl
