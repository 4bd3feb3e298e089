#pragma once
// The workspace guard: the path rule the whole system shares, in the
// desktop program and in the console tools alike.
//
// Path components (lexical, never touching the disk) are the file module's
// (files/path_rules.h): "/" separates; a run of separators counts as one and
// a trailing separator adds nothing; an absolute path begins with the root
// component "/"; a "." component is dropped wherever it stands; ".." is a
// component of its own; names compare as exact bytes ("\" is an ordinary
// character).
//
// The guard has two halves:
//   - `is_within_root` is the lexical test every operation asks before it
//     touches a path from the front end or from stored data;
//   - `resolves_within_root` is the test on disk that every command which
//     writes, deletes, renames or exports adds: the nearest existing
//     ancestor of the target, links resolved, must be the resolved root or
//     lie inside it, so a link inside the workspace cannot lead a write out
//     of it. `check_write_target` asks both and answers "outside_workspace";
//     a target inside lexically whose text breaks the file module's rules
//     answers theirs first ("name_too_long", "control_character_in_path").
//
// The program's own folders (files/program_folders.h) lie within no root
// but themselves: `is_within_root` answers false for a path in one of them
// unless the root lies in it too (it reads the environment for their paths).
//
// Everything here is free of shared state.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace mvl {

inline constexpr const char* kOutsideWorkspace = "outside_workspace";

// The components of a path as described above.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether the two paths have the same components.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` equals `base` or lies inside it, by components (no
// canonicalisation, ".." not treated specially).
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// Whether `path` lies strictly inside `root`: no ".." component, more
// components than the root, and the root's components first. The root
// itself is outside; an empty or relative root contains nothing; a relative
// path is never inside an absolute root. Lexical only.
bool is_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether the nearest existing ancestor of `target` (the target itself when
// it exists), with links resolved, is the resolved `root` or lies inside it.
// False when the root is empty, relative or cannot be resolved, when the
// target is relative or has a ".." component, and when a link on the way
// cannot be resolved (dangling or looping).
bool resolves_within_root(const std::filesystem::path& root, const std::filesystem::path& target);

// `is_within_root` and `resolves_within_root`; "outside_workspace" when
// either refuses.
Status check_write_target(const std::filesystem::path& root, const std::filesystem::path& target);

// The canonical path (absolute, links resolved), or the path as given when
// it cannot be canonicalised.
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

}  // namespace mvl
