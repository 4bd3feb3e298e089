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
// .mervoline), folders named node_modules, files ending in '~', ".tmp"
// or ".swp", and conflict copies (workspace/conflict_copies.h), which stay
// on this computer. A file that exists but cannot be read is not left out
// silently: it is reported, so that the run turns it into an error and
// never into a deletion. The same rule decides which paths of the portal's
// list are ignored (`sync_path_ignored`).
//
// Every read, write, rename and listing goes beneath the project folder
// held open (files/root.h): a project folder that is a link is never
// synced, a link out of the project is never read or written through.
// Every write into a project (downloads, restores, conflict copies) is
// checked to stay inside the project and goes through a temporary sibling
// and a rename. The temporary sibling ".<name>.download"
// is a dot name, so a walk never picks it up, and the next download beside
// the same file replaces one a killed run left.
//
// No file is ever held whole: the walk hashes each file in pieces, an
// upload reads the file piece by piece (hashing what it sends), a download
// streams into its temporary file, hashed as it goes, and is placed only
// when its hash is the portal's. A file above kMaxSyncFileBytes
// (core/limits.h) takes no part ("file larger than the sync's limit of
// <n> GiB"); a download stops past it.
//
// Presigned transfers go through the portal client's HTTP client (https
// only, http to loopback) and carry no Authorization and no team header.
// They are bounded by the client's stall time-out (no byte for 30 s) and
// the size limit, never by a total time, and fail with the transport's own
// text (which says "stalled: no data for <n> s" for a stall), so a large
// file on a slow line completes.
// Any thread; no shared state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/result.h"
#include "portal/api_client.h"
#include "project_sync/records.h"
#include "project_sync/store.h"
#include "workspace/workspace_location.h"

namespace mvl {

struct ProjectFileListing {
  std::vector<LocalFileEntry> files;  // sorted by rel_path, byte-wise
  // Files that exist but could not be read: (rel_path, error text).
  std::vector<std::pair<std::string, std::string>> unreadable;
  // Set when the project folder itself could not be held open (a folder
  // that is a link is never a project): the walk then lists nothing, and
  // a run must not take that for a folder without files.
  std::optional<std::string> error;
};

// A file's BLAKE3 and size, as one read gave them.
struct FileDigest {
  std::string hash;
  std::uint64_t size = 0;
};

// The file's digest, read in pieces; the I/O error's text, or the size
// error above.
Result<FileDigest> hash_project_file(const std::filesystem::path& file);

// How the walk hashes a file (`hash_project_file` by default; a test puts a
// failing one in).
using FileHasher = std::function<Result<FileDigest>(const std::filesystem::path&)>;

ProjectFileListing list_project_files(const std::filesystem::path& project,
                                      const FileHasher& hash = {});

// Whether a relative path is one the walk would never list (see above).
// "." and ".." components are not judged here (`safe_rel_path` refuses them).
bool sync_path_ignored(std::string_view rel_path);

// <project>/<rel_path> when the relative path stays inside the project
// (not empty, not absolute, no "." or ".." component); else the error
// "path leaves the project folder".
Result<std::filesystem::path> safe_rel_path(const std::filesystem::path& project,
                                            std::string_view rel_path);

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
Result<CrewStepOutcome> move_to_trash(const std::filesystem::path& project,
                                      std::string_view rel_path, std::int64_t now);

// Where the portal's version of a conflicting file is kept:
// "<stem>.conflict-<first 8 of hash>.<ext>" beside the file.
std::filesystem::path conflict_copy_path(const std::filesystem::path& project,
                                         std::string_view rel_path, std::string_view server_hash);

// Whether <project>/<rel_path> exists (as anything, a link not followed out).
Result<bool> project_path_exists(const std::filesystem::path& project, std::string_view rel_path);

// A download in its temporary file beside the file it was fetched for,
// synced to the disk; removed when dropped unless placed.
class DownloadedFile {
 public:
  DownloadedFile(std::filesystem::path project, std::string temp, std::string hash)
      : project_(std::move(project)), temp_(std::move(temp)), hash_(std::move(hash)) {}
  DownloadedFile(DownloadedFile&& other) noexcept;
  DownloadedFile& operator=(DownloadedFile&&) = delete;
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;
  ~DownloadedFile();

  // The BLAKE3 of the bytes received.
  const std::string& hash() const { return hash_; }
  // Renames it over `target` (in the same folder), which must stay inside
  // the project ("path leaves the project folder", "outside_workspace").
  Status place(const std::filesystem::path& project, const std::filesystem::path& target);

 private:
  std::filesystem::path project_;
  std::string temp_;  // relative to the project; empty once placed
  std::string hash_;
};

// GET of a presigned address without Authorization or team header,
// streamed into ".<name>.download" beside `near` (a path inside the
// project; missing folders are created): the transport's text,
// `portal_status_error`'s text, a body read's or write's text, or "the
// portal's file is larger than the sync's limit of <n> GiB" past
// `max_bytes`.
Result<DownloadedFile> download_presigned(const ApiClient& client, std::string_view url,
                                          const std::filesystem::path& project,
                                          const std::filesystem::path& near,
                                          std::uint64_t max_bytes = kMaxSyncFileBytes);

// download_presigned, and the bytes' BLAKE3 must equal `expected_hash`, else
// "downloaded bytes do not match the portal's hash" (the temporary file is
// removed, nothing else is written).
Result<DownloadedFile> download_verified(const ApiClient& client, std::string_view url,
                                         std::string_view expected_hash,
                                         const std::filesystem::path& project,
                                         const std::filesystem::path& near);

// PUT of the file's bytes, read piece by piece, to a presigned address: no
// Authorization, no team header, no Content-Type and no Expect header of
// the HTTP library. The digest of the bytes sent.
Result<FileDigest> upload_presigned(const ApiClient& client, std::string_view url,
                                    const std::filesystem::path& project,
                                    const std::filesystem::path& file);

// The file's current BLAKE3, none when it does not exist, an error text when
// it exists and cannot be read.
Result<std::optional<std::string>> current_file_hash(const std::filesystem::path& project,
                                                     const std::filesystem::path& file);

}  // namespace mvl
