#pragma once
// The names of sync conflict copies: when a shared file changed both here
// and on the portal, the portal's version is saved beside the local file as
// "<stem>.conflict-<first 8 hex of its hash>.<ext>" ("<name>.conflict-<8>"
// without an extension). Such a copy belongs to this computer alone: the
// project sync never uploads it, the index never reads it, and the project's
// Files show it as a conflict to review, not as a document.
//
// Pure functions of their text; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace mvl {

// The copy's relative path for the file `rel_path` and the portal's hash.
std::string conflict_copy_rel_path(std::string_view rel_path, std::string_view server_hash);

// Whether a file name (the last component only) is a conflict copy's.
bool is_conflict_copy_name(std::string_view file_name);

// The name of the file a conflict copy stands beside ("a.conflict-0123abcd.md"
// gives "a.md"); none for a name that is no conflict copy's.
std::optional<std::string> conflict_copy_original_name(std::string_view file_name);

}  // namespace mvl
