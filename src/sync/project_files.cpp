/*
 * Walks a team project's folder into a sorted list of hashed files and does the disk and network
 * steps that act on single files. Relative paths become real ones through safe_rel_path, and the
 * writers check the target against the project root again. The steps share no state: each takes
 * the project path and reports through a Status, a Result or a CrewStepOutcome, which the store
 * then records. Markers and trash sit under a dot folder, so the walk and sync_path_ignored both
 * pass over what these functions leave there.
 */
#include "sync/project_files.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/unicode.h"
#include "documents/workspace_location.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLeavesProject = "path leaves the project folder";

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool skipped_file_name(std::string_view name) {
  return ends_with(name, "~") || ends_with(name, ".tmp") || ends_with(name, ".swp");
}

// Times before 1970 become 0, the same value the walk uses when the time cannot be read, so 0 must
// not be taken for a real date.
std::int64_t unix_seconds(fs::file_time_type time) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// An existing marker is replaced, and an existing folder is no error, so writing the same marker
// twice gives the same result.
Status write_marker(const fs::path& project, const char* name, std::string_view content) {
  const fs::path dir = project / ".mervoline";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error{io_error_to_string(ec)};
  return write_atomic(dir / name, content);
}

// Looks at the entry itself and not at what a link points to, so a dangling link counts as
// present. move_to_trash relies on this to move such a link instead of treating it as gone.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Walks with an explicit stack instead of recursion, so the depth of the tree does not use up the
// call stack. The last folder found is read first, and the sorting at the end makes the result
// independent of that order.
ProjectWalk list_project_files(const fs::path& project, const FileBytesReader& read) {
  ProjectWalk walk;
  std::vector<fs::path> pending{project};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      const std::string name = unicode::lossy_utf8(entry.path().filename().native());
      if (!name.empty() && name.front() == '.') continue;
      std::error_code type_ec;
      // Asked before the type tests because is_directory and is_regular_file follow links and
      // cannot tell a link from its target.
      const bool link = entry.is_symlink(type_ec);
      if (entry.is_directory(type_ec)) {
        // Links to folders are never followed.
        if (!link && name != "node_modules") pending.push_back(entry.path());
        // Reached by links to folders and by node_modules too, so neither falls through to the
        // file tests below.
        continue;
      }
      // Must stay ahead of the read: opening a FIFO could block the walk without end. A link to a
      // regular file passes here and is checked for its target two lines on.
      if (!entry.is_regular_file(type_ec)) continue;
      if (skipped_file_name(name)) continue;
      if (link && !resolves_inside(project, entry.path())) continue;
      // Computed from the path text alone, so a linked file is listed under the link's own name
      // and not under its target's.
      const std::string rel = unicode::lossy_utf8(entry.path().lexically_relative(project).generic_string());
      // An empty reader converts to false and selects the default one.
      Result<std::string> bytes = read ? read(entry.path()) : read_file_bytes(entry.path());
      if (!bytes.ok()) {
        walk.unreadable.emplace_back(rel, bytes.error());
        continue;
      }
      // A failed time query does not drop the file, it only sets the time to 0. Hash and size come
      // from the same buffer, so they agree with each other even if the file changes during the
      // walk.
      std::error_code time_ec;
      const fs::file_time_type mtime = fs::last_write_time(entry.path(), time_ec);
      walk.files.push_back(LocalFileEntry{rel, blake3_hex(bytes.value()), bytes.value().size(),
                                          time_ec ? 0 : unix_seconds(mtime)});
    }
  }
  // Two names with different invalid bytes can turn into the same text, and the stable sort keeps
  // such equal paths in the order they were found.
  std::stable_sort(walk.files.begin(), walk.files.end(),
                   [](const LocalFileEntry& a, const LocalFileEntry& b) { return a.rel_path < b.rel_path; });
  std::sort(walk.unreadable.begin(), walk.unreadable.end());
  return walk;
}

// Judges the path component by component, as the walk does while descending. "a/.git/x" is ignored
// at its second component, and "a/notes.tmp" by its ending. "notes~/a.md" is not ignored, since
// the endings count for the file name only.
bool sync_path_ignored(std::string_view rel_path) {
  std::size_t start = 0;
  while (start <= rel_path.size()) {
    const std::size_t slash = rel_path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = rel_path.substr(start, last ? std::string_view::npos : slash - start);
    if (part != "." && part != ".." && !part.empty() && part.front() == '.') return true;
    // Only a folder of this name is left out. As the last component it names a file, which the
    // walk would list.
    if (!last && part == "node_modules") return true;
    if (last) return skipped_file_name(part);
    start = slash + 1;
  }
  return false;
}

Result<fs::path> safe_rel_path(const fs::path& project, std::string_view rel_path) {
  const fs::path rel{std::string(rel_path)};
  // Joining an absolute path with operator/ would discard the project part altogether, so these
  // forms are refused before the join.
  if (rel_path.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    return Error{kLeavesProject};
  }
  for (const fs::path& part : rel) {
    // Refuses "a/../b" as well, although it would end up inside the project, so that one file
    // cannot be addressed by two different paths.
    if (part == "." || part == "..") return Error{kLeavesProject};
  }
  fs::path full = project / rel;
  if (!is_within_root(project, full)) return Error{kLeavesProject};
  return full;
}

std::string default_project_name(const fs::path& project) {
  const fs::path name = project.filename();
  // A path that ends in a slash has an empty last component and gets the fallback name too.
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
  // Resolving both sides makes a link in the workspace that points to this project compare equal,
  // so it is not taken for a copy. When resolving fails the path is compared as given.
  fs::path own = fs::weakly_canonical(project, ec);
  if (ec) own = project;
  fs::directory_iterator it(workspace, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const std::string name = unicode::lossy_utf8(it->path().filename().native());
    if (name.empty() || name.front() == '.' || name == "node_modules") continue;
    std::error_code canon_ec;
    fs::path other = fs::weakly_canonical(it->path(), canon_ec);
    if (canon_ec) other = it->path();
    if (other == own) continue;
    // Answers the path as listed and not the resolved one, so its last component is the folder
    // name seen in the workspace.
    if (read_project_cloud_id(it->path()) == cloud_id) return it->path();
  }
  return std::nullopt;
}

std::string duplicate_cloud_id_message(std::int64_t cloud_id, std::string_view folder_name) {
  return "cloud_id " + std::to_string(cloud_id) + " zdublowany (kopia folderu \u201E" + std::string(folder_name) +
         "\"?) \u2014 synchronizacja tego folderu wstrzymana";
}

std::string duplicate_retire_message(std::int64_t cloud_id, std::string_view folder_name) {
  return "cloud_id " + std::to_string(cloud_id) + " zdublowany (kopia folderu \u201E" + std::string(folder_name) +
         "\") \u2014 usuni\u0119cie kopii zespo\u0142u zablokowane, usu\u0144 najpierw duplikat albo usu\u0144 "
         "projekt tylko lokalnie";
}

Status write_moved_marker(const fs::path& project) { return write_marker(project, "moved", "moved"); }

Status write_owner_marker(const fs::path& project, std::int64_t user_id) {
  return write_marker(project, "owner", std::to_string(user_id));
}

Status write_no_access_marker(const fs::path& project) {
  return write_marker(project, "no-access", "no-access");
}

void clear_no_access_marker(const fs::path& project) {
  std::error_code ec;
  fs::remove(project / ".mervoline" / "no-access", ec);
}

Result<CrewStepOutcome> move_to_trash(const fs::path& project, std::string_view rel_path,
                                      std::int64_t now) {
  CrewStepOutcome outcome;
  // Set before the file is looked for: a file that is already gone still has its base forgotten,
  // with deleted left at its default.
  outcome.forget_base = std::string(rel_path);
  const fs::path source = project / fs::path(std::string(rel_path));
  if (!exists_no_follow(source)) return outcome;
  fs::path target = project / ".mervoline" / "trash" / std::to_string(now) / fs::path(std::string(rel_path));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error{"trash mkdir failed (plik nie zosta\u0142 skasowany): " + io_error_to_string(ec)};
  // rename would silently replace a file already in the trash, for instance when the same path is
  // trashed twice with the same `now`. With process id 4242, "a.md" then becomes "a.md.4242".
  if (exists_no_follow(target)) {
    std::string name = unicode::lossy_utf8(target.filename().native());
    if (name.empty()) name = "plik";
    target.replace_filename(name + "." + std::to_string(::getpid()));
  }
  // The source stays where it is until this one step, so each earlier error leaves the file in
  // place, as the error texts tell the user.
  fs::rename(source, target, ec);
  if (ec) return Error{"trash move failed (plik nie zosta\u0142 skasowany): " + io_error_to_string(ec)};
  outcome.deleted = 1;
  return outcome;
}

// For "docs/plan.md" and a hash starting "0123456789" the result is
// "docs/plan.conflict-01234567.md". Only the last dot splits the name, so "a.tar.gz" gives
// "a.tar.conflict-01234567.gz". A hash shorter than eight characters is used whole.
fs::path conflict_copy_path(const fs::path& project, std::string_view rel_path, std::string_view server_hash) {
  const std::string short_hash(server_hash.substr(0, std::min<std::size_t>(8, server_hash.size())));
  const std::string rel(rel_path);
  const std::size_t slash = rel.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  std::string copy;
  const std::size_t dot = name.rfind('.');
  if (name.empty()) {
    copy = ".conflict-" + short_hash;
  } else if (dot == std::string::npos || dot == 0) {
    copy = name + ".conflict-" + short_hash;
  } else {
    copy = name.substr(0, dot) + ".conflict-" + short_hash + "." + name.substr(dot + 1);
  }
  return folder.empty() ? project / copy : project / fs::path(folder) / copy;
}

Result<std::string> download_presigned(const ApiClient& client, std::string_view url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  HttpOutcome outcome = client.http.send(request);
  // The response is read only after this test. The status comes next, so a refusal by the server
  // is reported ahead of a body that broke off.
  if (!outcome.answered()) return Error{send_error_text(outcome.failure)};
  if (std::optional<std::string> status = portal_status_error(outcome.response->status)) return Error{*status};
  if (outcome.response->body_error) return Error{*outcome.response->body_error};
  return std::move(outcome.response->body);
}

Result<std::string> download_verified(const ApiClient& client, std::string_view url,
                                      std::string_view expected_hash) {
  MVL_ASSIGN_OR_RETURN(std::string bytes, download_presigned(client, url));
  // Compared before the bytes are handed out, so a caller that writes only on success never stores
  // a damaged or outdated download.
  if (blake3_hex(bytes) != expected_hash) return Error{"downloaded bytes do not match the portal's hash"};
  return bytes;
}

Status upload_presigned(const ApiClient& client, std::string_view url, std::string bytes) {
  HttpRequest request;
  request.method = "PUT";
  request.url = std::string(url);
  request.body = std::move(bytes);
  request.bare_body = true;
  HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{send_error_text(outcome.failure)};
  if (std::optional<std::string> status = portal_status_error(outcome.response->status)) return Error{*status};
  return ok_status();
}

Status write_project_file(const fs::path& project, const fs::path& target, std::string_view bytes) {
  if (!is_within_root(project, target)) return Error{kLeavesProject};
  // Checked before any folder is made, so that create_directories does not build folders outside
  // the project through a link.
  MVL_TRY(check_write_target(project, target));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error{io_error_to_string(ec)};
  // Checked again because the target's nearest existing ancestor is now its own parent folder,
  // which may not have existed at the first check.
  MVL_TRY(check_write_target(project, target));
  return write_atomic(target, bytes);
}

// Has three outcomes to keep apart: an error, a success without a hash for a missing file, and a
// success with the hash. Treating the error as a missing file would make an unreadable file look
// deleted.
Result<std::optional<std::string>> current_file_hash(const fs::path& file) {
  if (!exists_no_follow(file)) return std::optional<std::string>{};
  MVL_ASSIGN_OR_RETURN(std::string bytes, read_file_bytes(file));
  return std::optional<std::string>{blake3_hex(bytes)};
}

}  // namespace mvl
