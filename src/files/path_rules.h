#pragma once
// The rules a path text must pass before any file beneath a root is looked
// up, and the error codes of the file module (files/root.h).
//
// A path text given to the file module is checked in this order:
//   1. lexically inside its root (absolute paths: the root's components
//      first and more of them; relative paths: none empty of meaning, no
//      ".." component, not absolute)                  "outside_workspace"
//   2. no NUL or other control byte (0x00-0x1f, 0x7f)  "control_character_in_path"
//   3. every name at most 255 bytes, the whole path at most 4095 bytes
//                                                      "name_too_long"
// Only then does anything touch the disk. What the disk answers adds
// "link_refused" (a link that leads out of the root, or any link where the
// rule is "no links"), "dangling_link" (a link whose target does not exist),
// "not_a_regular_file" (a FIFO, device or socket where a file is read) and
// "state_folder_protected" (the program's own `.mervoline` folders written
// through the file commands) and "program_folder_protected" (the program's
// configuration, data and autostart folders, files/program_folders.h).
// Other failures are the I/O error's text
// (core/errors.h), "No such file or directory (os error 2)" for a missing
// file.
//
// Pure functions; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mvl::files {

inline constexpr const char* kOutsideWorkspace = "outside_workspace";
inline constexpr const char* kControlCharacter = "control_character_in_path";
inline constexpr const char* kNameTooLong = "name_too_long";
inline constexpr const char* kLinkRefused = "link_refused";
inline constexpr const char* kDanglingLink = "dangling_link";
inline constexpr const char* kNotRegularFile = "not_a_regular_file";
inline constexpr const char* kStateFolderProtected = "state_folder_protected";

// One of the codes above as an error, with its ErrorCode.
Error file_error(const char* code);

// The program's own state folder inside the workspace and its projects.
inline constexpr std::string_view kStateFolderName = ".mervoline";

// The components of a path text, lexically: "/" separates, a run of
// separators counts once and a trailing one adds nothing; an absolute text
// starts with the component "/"; "." components are dropped wherever they
// stand ("./a" and "a" are the same path); ".." stays a component of its
// own; names are bytes ("\" is an ordinary character).
std::vector<std::string_view> path_text_components(std::string_view text);

// Whether the text holds a NUL or another control byte (below 0x20, or 0x7f).
bool has_control_byte(std::string_view text);

// Rules 2 and 3 on a whole path text (absolute or relative).
Status check_path_text(std::string_view text);

// Rules 1 to 3 on a path relative to a root, "" meaning the root itself:
// not absolute, no "..", no control byte, names not too long. "." and empty
// components ("a//b", "./a") are dropped.
Result<std::string> normal_relative(std::string_view rel);

// The path of `path` relative to `root` by rules 1 to 3: `root` absolute and
// `path` strictly inside it lexically ("outside_workspace" otherwise, also
// for the root itself, an empty or relative root, or a ".." anywhere), then
// the text rules. The answer joins the remaining components with "/".
Result<std::string> relative_inside(const std::filesystem::path& root,
                                    const std::filesystem::path& path);

// As relative_inside, but the root itself is accepted (answer "").
Result<std::string> relative_inside_or_root(const std::filesystem::path& root,
                                            const std::filesystem::path& path);

// "state_folder_protected" when a component of the relative path is
// `.mervoline`: the file commands never write the program's own state. The
// one exception is the knowledge mirror below `.mervoline/knowledge/`, whose
// cards the user edits; its hidden files (`.config`, `.sync-state.json`) and
// anything of a `.mervoline` folder below it (the editor's history and chat,
// written by their own commands) stay the program's.
Status check_not_state_folder(std::string_view rel);

// Whether `error` is a missing file (ENOENT).
bool is_not_found(const Error& error);

}  // namespace mvl::files
