#pragma once
// The file-level services of the team project sync: the walk that lists a
// project's files with their hashes, which relative paths take part in the
// sync at all, the markers under <project>/.mervoline, the sync's own trash,
// conflict copies, the search for a second folder claiming the same cloud
// project, and presigned transfers.
//
// The walk never follows a link to a folder, skips a file link whose target
// lies outside the project, never reads devices or FIFOs, and skips what
// the sync never shares: every dot name (files and folders: .git, .claude,
// .mervoline), folders named node_modules, and files ending in '~', ".tmp"
// or ".swp". A file that exists but cannot be read is not left out
// silently: it is reported, so that the run turns it into an error and
// never into a deletion. The same rule decides which paths of the portal's
// list are ignored (`sync_path_ignored`).
//
// Every write into a project (downloads, restores, conflict copies) is
// checked to stay inside the project, links resolved, and goes through a
// temporary sibling and a rename (core/atomic_write.h). The temporary
// sibling is a dot name, so a walk never picks it up.
//
// Presigned transfers go through the portal client's HTTP client (https
// only, http to loopback) and carry no Authorization and no team header.
// Any thread; no shared state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "documents/workspace_location.h"
#include "portal/api_client.h"
#include "sync/records.h"
#include "sync/store.h"

namespace mvl {

struct ProjectWalk {
  std::vector<LocalFileEntry> files;  // sorted by rel_path, byte-wise
  // Files that exist but could not be read: (rel_path, error text).
  std::vector<std::pair<std::string, std::string>> unreadable;
};

// How the walk reads a file's bytes (core/file_read.h by default; a test
// puts a failing reader in).
using FileBytesReader = std::function<Result<std::string>(const std::filesystem::path&)>;

ProjectWalk list_project_files(const std::filesystem::path& project, const FileBytesReader& read = {});

// Whether a relative path is one the walk would never list (see above).
// "." and ".." components are not judged here (`safe_rel_path` refuses them).
bool sync_path_ignored(std::string_view rel_path);

// <project>/<rel_path> when the relative path stays inside the project
// (not empty, not absolute, no "." or ".." component); else the error
// "path leaves the project folder".
Result<std::filesystem::path> safe_rel_path(const std::filesystem::path& project, std::string_view rel_path);

// The shared project folder readers of the sync: the project's name (its
// last path component, "project" without one).
std::string default_project_name(const std::filesystem::path& project);

// The folder's last path component as text (U+FFFD for bad bytes), empty
// without one.
std::string folder_name_text(const std::filesystem::path& folder);

// Another top-level folder of the workspace (not hidden, not node_modules,
// not the project itself, compared canonically) whose `_project.md` carries
// `cloud_id`; the first one the listing gives.
std::optional<std::filesystem::path> find_duplicate_cloud_id(const std::filesystem::path& workspace,
                                                             const std::filesystem::path& project,
                                                             std::int64_t cloud_id);
// The refusal of a sync of a duplicated project.
std::string duplicate_cloud_id_message(std::int64_t cloud_id, std::string_view folder_name);
// The refusal of a retirement of a duplicated project.
std::string duplicate_retire_message(std::int64_t cloud_id, std::string_view folder_name);

// Markers under <project>/.mervoline: "moved", "owner", "no-access".
Status write_moved_marker(const std::filesystem::path& project);
Status write_owner_marker(const std::filesystem::path& project, std::int64_t user_id);
Status write_no_access_marker(const std::filesystem::path& project);
// (Whether they exist: `has_moved_marker`, `has_no_access_marker` of
// documents/workspace_location.h.)
void clear_no_access_marker(const std::filesystem::path& project);

// Moves <project>/<rel_path> to <project>/.mervoline/trash/<now>/<rel_path>
// (`now` in Unix seconds; ".<pid>" appended to a name already taken there).
// No file: forget the base only; moved: forget the base and count one
// deletion.
Result<CrewStepOutcome> move_to_trash(const std::filesystem::path& project, std::string_view rel_path,
                                      std::int64_t now);

// Where the portal's version of a conflicting file is kept:
// "<stem>.conflict-<first 8 of hash>.<ext>" beside the file.
std::filesystem::path conflict_copy_path(const std::filesystem::path& project, std::string_view rel_path,
                                         std::string_view server_hash);

// GET of a presigned address without Authorization or team header: the body,
// or the transport's text, `portal_status_error`'s text, a body read's text.
Result<std::string> download_presigned(const ApiClient& client, std::string_view url);

// download_presigned, and the body's BLAKE3 must equal `expected_hash`, else
// "downloaded bytes do not match the portal's hash" (nothing is written).
Result<std::string> download_verified(const ApiClient& client, std::string_view url,
                                      std::string_view expected_hash);

// PUT of the bytes to a presigned address: no Authorization, no team
// header, no Content-Type and no Expect header of the HTTP library.
Status upload_presigned(const ApiClient& client, std::string_view url, std::string bytes);

// Writes bytes to <project>/<rel_path> through a temporary sibling and a
// rename, creating missing folders; refuses a path that leaves the project
// ("path leaves the project folder") or a target whose nearest existing
// ancestor resolves outside it ("outside_workspace").
Status write_project_file(const std::filesystem::path& project, const std::filesystem::path& target,
                          std::string_view bytes);

// The file's current BLAKE3, none when it does not exist, an error text when
// it exists and cannot be read.
Result<std::optional<std::string>> current_file_hash(const std::filesystem::path& file);

}  // namespace mvl
