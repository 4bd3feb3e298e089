/*
 * Reads, hashes, trashes and transfers project files beneath a root handle that an operation opens
 * on the folder and drops when it returns. Absolute paths pass through rel_of first, since the
 * root takes relative ones. Transfers digest the bytes in the same pass that moves them, so a
 * digest describes what was sent or received and not a later state of the file. A download comes
 * back as a DownloadedFile that owns its temporary file: the caller compares the hash and then
 * calls place, and dropping the object before that removes the temporary.
 */
#include "project_sync/project_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/errors.h"
#include "core/fd.h"
#include "core/hash.h"
#include "core/limits.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/conflict_copies.h"
#include "workspace/guard.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLeavesProject = "path leaves the project folder";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Judges one name, never a path. The walk and sync_path_ignored both call it, so the local and the
// portal's list leave out the same files; a rule added to just one of them would make a file look
// missing on the other side.
bool skipped_file_name(std::string_view name) {
  return ends_with(name, "~") || ends_with(name, ".tmp") || ends_with(name, ".swp") ||
         is_conflict_copy_name(name);
}

// "16 GiB", "1 MiB": a bound as the errors name it.
std::string size_text(std::uint64_t bytes) {
  // The shifts round down: 16 GiB is 2^34 bytes, and 2^34 >> 30 gives 16, while a bound of 1.5 GiB
  // would read "1 GiB" and one below 1 MiB "0 MiB".
  if (bytes >= (std::uint64_t{1} << 30)) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes >> 20) + " MiB";
}

// The project folder held open: every read and write of the sync goes
// beneath it (files/root.h), and a project folder that is a link is never
// synced ("link_refused").
Result<files::Root> project_root(const fs::path& project) {
  return files::Root::open_unlinked(project);
}

// The path of a file inside the project relative to it.
Result<std::string> rel_of(const fs::path& project, const fs::path& path) {
  Result<std::string> rel = files::relative_inside(project, path);
  // An outside path gets the project's own text; other errors pass through unchanged. An empty
  // result means the path is the project folder itself, which cannot stand for a file.
  if (!rel.ok() && rel.code() == ErrorCode::outside_workspace) return Error{kLeavesProject};
  if (rel.ok() && rel.value().empty()) return Error{kLeavesProject};
  return rel;
}

// "<folder>/" of a relative path ("" at the top), and its last name.
std::pair<std::string, std::string> split_rel(const std::string& rel) {
  // "docs/a.md" gives {"docs/", "a.md"} and "a.md" gives {"", "a.md"}. The slash stays on the
  // folder so that callers can join the parts without a special case for the top level.
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return {std::string(), rel};
  return {rel.substr(0, slash + 1), rel.substr(slash + 1)};
}

// Reads from the descriptor's current position to the end, so it needs a freshly opened one, and
// leaves closing to the caller. The size is counted from the bytes read, so a file that grows
// meanwhile is still stopped at the limit.
Result<FileDigest> hash_descriptor(int fd) {
  Blake3Hasher hasher;
  std::uint64_t size = 0;
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal that interrupts the read is no I/O error; the same read is tried again.
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    // A file of exactly the limit passes; the first piece that goes past it ends the read.
    if (size > kMaxSyncFileBytes)
      return Error{"file larger than the sync's limit of " + size_text(kMaxSyncFileBytes)};
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return FileDigest{hasher.hex(), size};
}

Result<FileDigest> hash_beneath(const files::Root& root, std::string_view rel) {
  MVL_ASSIGN_OR_RETURN(const UniqueFd fd, root.open_file(rel, files::Links::inside));
  return hash_descriptor(fd.get());
}

Status write_marker(const fs::path& project, const char* name, std::string_view content) {
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  // The folder has to exist before the write beneath it. Both steps refuse links, so that a linked
  // .mervoline does not carry the marker elsewhere.
  MVL_TRY(root.make_folders(".mervoline", files::Links::none));
  return root.write(std::string(".mervoline/") + name, content, files::WriteOptions::no_links());
}

}  // namespace

Result<FileDigest> hash_project_file(const fs::path& file) {
  // No project is known here, so the file's parent folder serves as the root, and a link is judged
  // against that folder instead of a project.
  MVL_ASSIGN_OR_RETURN(const files::Root folder, files::Root::open(file.parent_path()));
  return hash_beneath(folder, unicode::lossy_utf8(file.filename().native()));
}

ProjectFileListing list_project_files(const fs::path& project, const FileHasher& hash) {
  ProjectFileListing walk;
  Result<files::Root> root = project_root(project);
  if (!root.ok()) {
    walk.error = root.error();
    return walk;
  }
  // The callback's return value tells the walk whether to enter a folder; for files it is false in
  // each case. A file's error is collected and the walk goes on, so one bad file does not hide the
  // others.
  root->walk("", [&](const std::string& rel, const files::Entry& entry) {
    const std::string name = unicode::lossy_utf8(entry.name);
    // Tested before the kind, so it covers dot files and dot folders alike, the sync's own
    // .mervoline among them.
    if (!name.empty() && name.front() == '.') return false;
    // Folder links are never entered; node_modules is never shared.
    if (entry.kind == files::Kind::folder) return name != "node_modules";
    // A file, or a link to a file inside the project; never a link that
    // leads out, a dangling one, a FIFO or a device.
    if (!entry.is_file() || skipped_file_name(name)) return false;
    // The raw bytes of `rel` open the file; `shown`, with bad bytes replaced, is what the listing
    // carries.
    const std::string shown = unicode::lossy_utf8(rel);
    // A hasher that was passed in gets the full path; the default one stays beneath the root
    // already held open.
    Result<FileDigest> digest = hash ? hash(project / fs::path(rel)) : hash_beneath(*root, rel);
    if (!digest.ok()) {
      walk.unreadable.emplace_back(shown, digest.error());
      return false;
    }
    // A failed stat does not cost the file its place in the listing: the time falls back to 0.
    // Nanoseconds become whole seconds, so 1,500,000,000 gives 1, and times before 1970 are raised
    // to 0.
    Result<files::FileStat> stat = root->stat(rel, files::Links::inside);
    const std::int64_t mtime =
        stat.ok() ? std::max<std::int64_t>(0, stat->mtime_ns / 1'000'000'000) : 0;
    walk.files.push_back(
        LocalFileEntry{shown, std::move(digest.value().hash), digest.value().size, mtime});
    return false;
  });
  // Two names with different bad bytes can turn into the same text; the stable sort keeps such
  // equal paths in the order the walk found them.
  std::stable_sort(
      walk.files.begin(), walk.files.end(),
      [](const LocalFileEntry& a, const LocalFileEntry& b) { return a.rel_path < b.rel_path; });
  std::sort(walk.unreadable.begin(), walk.unreadable.end());
  return walk;
}

// Goes through the path one component at a time and stops at the first that decides: "a/.git/x" is
// ignored at ".git", before "x" is looked at.
bool sync_path_ignored(std::string_view rel_path) {
  std::size_t start = 0;
  while (start <= rel_path.size()) {
    const std::size_t slash = rel_path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view part =
        rel_path.substr(start, last ? std::string_view::npos : slash - start);
    if (part != "." && part != ".." && !part.empty() && part.front() == '.') return true;
    // Only a folder of this name is left out, so "node_modules/x" is ignored here while a file
    // called "node_modules" goes on to the file rules.
    if (!last && part == "node_modules") return true;
    // The file endings apply to the last component alone: "old.tmp/a.md" takes part, just as the
    // walk enters a folder named "old.tmp".
    if (last) return skipped_file_name(part);
    start = slash + 1;
  }
  return false;
}

Result<fs::path> safe_rel_path(const fs::path& project, std::string_view rel_path) {
  const fs::path rel{std::string(rel_path)};
  if (rel_path.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    return Error{kLeavesProject};
  }
  // Compares whole components, so "..a" passes, while "a/../b" is refused although it would
  // resolve inside the project.
  for (const fs::path& part : rel) {
    if (part == "." || part == "..") return Error{kLeavesProject};
  }
  fs::path full = project / rel;
  // A second check on the joined path, after the purely textual ones above.
  if (!is_within_root(project, full)) return Error{kLeavesProject};
  return full;
}

std::string default_project_name(const fs::path& project) {
  // A path with a trailing slash has an empty last component, so "/w/demo/" gives "project" and
  // "/w/demo" gives "demo".
  const fs::path name = project.filename();
  if (name.empty() || name == "." || name == "..") return "project";
  return unicode::lossy_utf8(name.native());
}

std::string folder_name_text(const fs::path& folder) {
  const fs::path name = folder.filename();
  if (name == "." || name == "..") return std::string();
  return unicode::lossy_utf8(name.native());
}

std::optional<fs::path> find_duplicate_cloud_id(const fs::path& workspace, const fs::path& project,
                                                std::int64_t cloud_id) {
  std::error_code ec;
  // Both sides are resolved before they are compared, so the project under another spelling is not
  // taken for its own duplicate. When resolving fails, the path as given is compared instead.
  fs::path own = fs::weakly_canonical(project, ec);
  if (ec) own = project;
  const auto listed = files::list_folder(workspace, workspace);
  if (!listed.ok()) return std::nullopt;
  for (const files::Entry& entry : *listed) {
    if (!entry.is_folder()) continue;
    const std::string name = unicode::lossy_utf8(entry.name);
    if (name.empty() || name.front() == '.' || name == "node_modules") continue;
    const fs::path folder = workspace / entry.name;
    std::error_code canon_ec;
    fs::path other = fs::weakly_canonical(folder, canon_ec);
    if (canon_ec) other = folder;
    if (other == own) continue;
    // A folder without an id yields an empty optional, which equals no number, so it cannot match.
    // The unresolved path is returned, which keeps the folder's name as listed in the workspace.
    if (read_project_cloud_id(folder) == cloud_id) return folder;
  }
  return std::nullopt;
}

std::string duplicate_cloud_id_message(std::int64_t cloud_id, std::string_view folder_name) {
  return "cloud_id " + std::to_string(cloud_id) + " zdublowany (kopia folderu \u201E" +
         std::string(folder_name) + "\"?) \u2014 synchronizacja tego folderu wstrzymana";
}

// The Polish text tells the user that removing the team copy is blocked, and to delete the
// duplicate first or remove the project only locally.
std::string duplicate_retire_message(std::int64_t cloud_id, std::string_view folder_name) {
  return "cloud_id " + std::to_string(cloud_id) + " zdublowany (kopia folderu \u201E" +
         std::string(folder_name) +
         "\") \u2014 usuni\u0119cie kopii zespo\u0142u zablokowane, usu\u0144 najpierw duplikat "
         "albo usu\u0144 "
         "projekt tylko lokalnie";
}

Status write_moved_marker(const fs::path& project) {
  return write_marker(project, "moved", "moved");
}

Status write_owner_marker(const fs::path& project, std::int64_t user_id) {
  return write_marker(project, "owner", std::to_string(user_id));
}

Status write_no_access_marker(const fs::path& project) {
  return write_marker(project, "no-access", "no-access");
}

void clear_no_access_marker(const fs::path& project) {
  // Best effort: a project that cannot be opened or a removal that fails is not reported to the
  // caller.
  if (Result<files::Root> root = project_root(project); root.ok())
    (void)root->remove(".mervoline/no-access");
}

Result<CrewStepOutcome> move_to_trash(const fs::path& project, std::string_view rel_path,
                                      std::int64_t now) {
  CrewStepOutcome outcome;
  // Set before the existence check, because a file already gone and a file moved away both end
  // with the base forgotten.
  outcome.forget_base = std::string(rel_path);
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  const std::string rel(rel_path);
  if (!root.exists(rel)) return outcome;
  // With now = 1700000000, "a/b.txt" goes to ".mervoline/trash/1700000000/a/b.txt"; `folder` then
  // ends in "/a/", and its last slash is cut off for make_folders.
  std::string target = ".mervoline/trash/" + std::to_string(now) + "/" + rel;
  const auto [folder, name] = split_rel(target);
  if (Status made = root.make_folders(folder.substr(0, folder.size() - 1), files::Links::none);
      !made.ok()) {
    return made.error_record().prefixed("trash mkdir failed (plik nie zosta\u0142 skasowany): ");
  }
  // The same path trashed twice within one second meets its own earlier copy. `folder` and `name`
  // are copies, so `target` can be rebuilt from them.
  if (root.exists(target))
    target =
        folder + (name.empty() ? std::string("plik") : name) + "." + std::to_string(::getpid());
  // Should the name with the process id be taken too, the rename fails instead of overwriting an
  // older trashed file, and the original stays where it was.
  if (Status moved = root.rename(rel, target, files::Replace::no); !moved.ok()) {
    return moved.error_record().prefixed("trash move failed (plik nie zosta\u0142 skasowany): ");
  }
  outcome.deleted = 1;
  return outcome;
}

fs::path conflict_copy_path(const fs::path& project, std::string_view rel_path,
                            std::string_view server_hash) {
  return project / fs::path(conflict_copy_rel_path(rel_path, server_hash));
}

Result<bool> project_path_exists(const fs::path& project, std::string_view rel_path) {
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  return root.exists(rel_path);
}

// A moved-from string may keep its text, so the exchange empties the source's `temp_` explicitly;
// otherwise the source's destructor would delete the file that the new object now owns.
DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : project_(std::move(other.project_)),
      temp_(std::exchange(other.temp_, std::string())),
      hash_(std::move(other.hash_)) {}

DownloadedFile::~DownloadedFile() {
  // Empty after a successful place or a move: there is nothing left to remove.
  if (temp_.empty()) return;
  if (Result<files::Root> root = project_root(project_); root.ok()) (void)root->remove(temp_);
}

// `temp_` is relative to the project of the download, so `project` must be that same folder.
Status DownloadedFile::place(const fs::path& project, const fs::path& target) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, rel_of(project, target));
  MVL_TRY(check_write_target(project, target));
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  MVL_TRY(root.rename(temp_, rel, files::Replace::yes));
  // Cleared only once the rename has succeeded; after a failed place the destructor still removes
  // the temporary file.
  temp_.clear();
  return ok_status();
}

Result<DownloadedFile> download_presigned(const ApiClient& client, std::string_view url,
                                          const fs::path& project, const fs::path& near,
                                          std::uint64_t max_bytes) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, rel_of(project, near));
  // Checked before the request, so a refused target costs no transfer. place checks again, since
  // the folder may change during a long download.
  MVL_TRY(check_write_target(project, near));
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  const auto [folder, name] = split_rel(rel);
  // "docs/a.md" downloads into "docs/.a.md.download". Being in the target's own folder, it can be
  // renamed over the target without copying.
  const std::string temp = folder + "." + name + ".download";
  Blake3Hasher hasher;
  // The body goes straight into the temporary file (written and renamed by
  // the file module beneath the project); a failure leaves nothing.
  MVL_TRY(root.write_from(
      temp,
      [&](int out) -> Status {
        int write_error = 0;
        HttpRequest request;
        request.method = "GET";
        request.url = std::string(url);
        request.max_body = max_bytes;
        request.transfer = true;
        request.body_sink = [&](std::string_view piece) {
          // The sink can only answer true or false, so the errno is kept outside for the check
          // after send. A piece is hashed only once it is written, so the digest covers what
          // reached the file.
          if ((write_error = write_all(out, piece)) != 0) return false;
          hasher.update(piece);
          return true;
        };
        HttpOutcome outcome = client.http.send(request);
        if (!outcome.answered()) return Error{outcome.failure.description};
        // The status comes before the write, size and body checks: with an error status the body
        // is not the file, and its faults would hide the real cause.
        if (std::optional<std::string> status = portal_status_error(outcome.response->status))
          return Error{*status};
        if (write_error != 0) return os_error(write_error);
        if (outcome.response->over_limit) {
          return Error{"the portal's file is larger than the sync's limit of " +
                       size_text(max_bytes)};
        }
        if (outcome.response->body_error) return Error{*outcome.response->body_error};
        return ok_status();
      },
      files::WriteOptions::parents()));
  return DownloadedFile(project, temp, hasher.hex());
}

Result<DownloadedFile> download_verified(const ApiClient& client, std::string_view url,
                                         std::string_view expected_hash, const fs::path& project,
                                         const fs::path& near) {
  MVL_ASSIGN_OR_RETURN(DownloadedFile file, download_presigned(client, url, project, near));
  // Returning here destroys `file`, which removes the temporary; the target was not touched, as
  // place has not been called.
  if (file.hash() != expected_hash) return Error{"downloaded bytes do not match the portal's hash"};
  return file;
}

Result<FileDigest> upload_presigned(const ApiClient& client, std::string_view url,
                                    const fs::path& project, const fs::path& file) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, rel_of(project, file));
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  MVL_ASSIGN_OR_RETURN(const UniqueFd fd, root.open_file(rel, files::Links::inside));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  // The length is fixed here and announced for the body. Bytes appended later are not sent, and a
  // file that shrinks stops the upload.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxSyncFileBytes)
    return Error{"file larger than the sync's limit of " + size_text(kMaxSyncFileBytes)};
  Blake3Hasher hasher;
  std::uint64_t sent = 0;
  int read_error = 0;
  HttpRequest request;
  request.method = "PUT";
  request.url = std::string(url);
  request.bare_body = true;
  request.transfer = true;
  request.upload = HttpRequest::Upload{
      size, [&](char* into, std::size_t capacity) -> std::optional<std::size_t> {
        // For a size of 2500 and a capacity of 1024, full reads give 1024, 1024 and 452 bytes; the
        // next call wants 0 and ends the body. An empty file ends at the first call.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - sent));
        if (want == 0) return std::size_t{0};
        for (;;) {
          const ssize_t n = ::read(fd.get(), into, want);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // Shorter than it was: the upload stops rather than send a body
            // that does not match its length.
            read_error = n < 0 ? errno : EIO;
            return std::nullopt;
          }
          hasher.update(std::string_view(into, static_cast<std::size_t>(n)));
          sent += static_cast<std::uint64_t>(n);
          return static_cast<std::size_t>(n);
        }
      }};
  HttpOutcome outcome = client.http.send(request);
  // Looked at first, because stopping the body can make the request fail too, and the transport's
  // text would then hide the local cause.
  if (read_error != 0) return os_error(read_error);
  if (!outcome.answered()) return Error{outcome.failure.description};
  if (std::optional<std::string> status = portal_status_error(outcome.response->status))
    return Error{*status};
  return FileDigest{hasher.hex(), sent};
}

Result<std::optional<std::string>> current_file_hash(const fs::path& project,
                                                     const fs::path& file) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, rel_of(project, file));
  MVL_ASSIGN_OR_RETURN(const files::Root root, project_root(project));
  // Only a file missing at this moment gives none; one that vanishes before it is opened gives an
  // error, so a race is not reported as a plain absence.
  if (!root.exists(rel)) return std::optional<std::string>{};
  MVL_ASSIGN_OR_RETURN(FileDigest digest, hash_beneath(root, rel));
  return std::optional<std::string>{std::move(digest.hash)};
}

}  // namespace mvl
