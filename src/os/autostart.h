#pragma once
// Starting the desktop program with the user's session: the XDG autostart
// entry $XDG_CONFIG_HOME/autostart/io.mervoline.desktop.desktop.
//
// Switching on writes the entry (atomically, creating the autostart folder)
// with `Exec` set to the absolute path of the program; switching off removes
// it (a missing entry is fine). "Enabled" means the entry exists. These are
// plain file operations: they work without a display and any thread may call
// them.
//
// The program path is written in the quoting of the Desktop Entry rules
// (double quotes when needed, `"` `` ` `` `$` `\` escaped inside them, then
// the string escapes of the key file, and `%` doubled), so any file name
// starts the same program; a line break, tab or carriage return in it is
// written as the key file's escape (\n, \t, \r) inside the quotes. A path
// that is not absolute, is not valid UTF-8 or holds another control
// character cannot be written ("autostart: ...").
//
// The entry names the program as it is on disk now: where the running
// program's file was replaced or removed since it started (its path then
// reads "... (deleted)"), nothing is written and the error says so.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace mvl {

// <XDG config home>/autostart/io.mervoline.desktop.desktop; an error when no
// configuration folder can be determined.
Result<std::filesystem::path> autostart_entry_path();

// The `Exec` value that starts `program` with no arguments.
Result<std::string> desktop_exec_value(const std::filesystem::path& program);

// The whole entry text for `program`.
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

// Writes the entry for `program` (replacing an existing one).
Status enable_autostart(const std::filesystem::path& program);
// Removes the entry; success when there was none.
Status disable_autostart();
// Whether the entry exists.
bool autostart_enabled();

// The absolute path of the running program (/proc/self/exe) when that path
// still names the running program's file; the error above otherwise.
Result<std::filesystem::path> running_program_path();
// `reported` when it names the same file as `running` (device and inode);
// else "autostart: the program file <reported> was replaced or removed ...".
Result<std::filesystem::path> program_on_disk(const std::filesystem::path& reported,
                                              const std::filesystem::path& running);

// Brings the entry in line with the setting: on writes it for the running
// program, off removes it.
Status apply_autostart(bool enabled);

}  // namespace mvl
