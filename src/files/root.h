#pragma once
// The one way to reach a file beneath a root folder: the workspace, a
// project, the sync folder, a collection, a transcript folder.
//
// A `Root` holds its folder open (O_PATH | O_DIRECTORY). Every path beneath
// it is opened with openat2(2) and RESOLVE_BENEATH from that descriptor, so
// no lookup can leave the folder: a ".." that climbs out, an absolute link
// and a link whose target lies outside all fail with "link_refused" instead
// of being followed, and a link swapped in while a write runs cannot carry
// the write out either. A write opens its folder once and then creates the
// temporary, syncs it and renames it over the target with the *at calls on
// that one folder descriptor; nothing is looked up by path twice.
//
// Links. `Links::inside` follows links whose targets stay beneath the root
// (an in-project link to a file or folder inside reads as that file);
// `Links::none` refuses any link on the way (RESOLVE_NO_SYMLINKS): a folder
// that is a link is never a project, collection or sources folder. Writes
// never follow the final name: a rename replaces a link inside the root
// with the new file, a link that leads out is "link_refused", a dangling
// one "dangling_link".
//
// The program's own folders (files/program_folders.h) are never reached
// from a root that is not one of them: "program_folder_protected".
//
// Reads open only regular files, without blocking (O_NONBLOCK, then the
// type is checked): a FIFO, device or socket is "not_a_regular_file", a
// folder "Is a directory (os error 21)", a proc or sys file refused; a
// whole-file read is bounded by its cap ("File too large (os error 27)").
//
// Path texts pass files/path_rules.h first (their error codes are there).
// Relative paths name entries beneath the root ("" is the root itself);
// the free functions at the end take an absolute path and the root that
// must hold it, lexically first ("outside_workspace").
//
// A Root is move-only and may be shared by threads for reading; it keeps no
// other state. Errors carry their texts and codes (files/path_rules.h; the
// system's errors as core/errors.h makes them).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/file_read.h"
#include "core/result.h"
#include "files/path_rules.h"
#include "files/program_folders.h"

namespace mvl::files {

enum class Links { inside, none };

// What an entry is, its final name not followed.
enum class Kind { file, folder, link, other };

struct FileStat {
  Kind kind = Kind::other;  // of the entry itself when the stat did not follow it
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
  std::int64_t ctime_ns = 0;
  mode_t mode = 0;  // permission bits
  dev_t device = 0;
  ino_t inode = 0;
};

// A regular file opened for reading with the status of that descriptor.
struct OpenFile {
  UniqueFd fd;
  FileStat stat;
};

struct Entry {
  std::string name;
  Kind kind = Kind::other;  // the entry itself: a link is Kind::link
  // For a link: what its target is when it resolves beneath the root (file
  // or folder), else none (dangling, leading out, or something else).
  std::optional<Kind> target;

  bool is_file() const { return kind == Kind::file || target == Kind::file; }
  bool is_folder() const { return kind == Kind::folder || target == Kind::folder; }
  // A regular file that is no link; a folder that is no link.
  bool is_plain_file() const { return kind == Kind::file; }
  bool is_plain_folder() const { return kind == Kind::folder; }
};

struct WriteOptions {
  // Missing parent folders beneath the root are created (each through the
  // held descriptors, never through a link out).
  bool make_parents = false;
  // The new file's mode: an existing file keeps its own, a new one gets
  // 0666 less the umask; `private_file` makes it exactly 0600.
  bool private_file = false;
  // Links on the way to the folder of the target.
  Links links = Links::inside;

  static WriteOptions parents() {
    WriteOptions o;
    o.make_parents = true;
    return o;
  }
  static WriteOptions no_links() {
    WriteOptions o;
    o.links = Links::none;
    return o;
  }
  static WriteOptions private_mode() {
    WriteOptions o;
    o.private_file = true;
    return o;
  }
};

enum class Replace { yes, no };

// What a root must not reach: the program's folders (files/program_folders.h)
// it is not the program's own access to, and the root's own path.
struct RootGuard {
  std::vector<ProgramFolder> folders;
  std::filesystem::path path;
  FolderId root;
  // Whether one of the folders lies beneath the root as the file system
  // names both now: only then is every opened entry checked by identity
  // (a lookup beneath a root never leaves it; the names are always checked).
  bool beneath = true;
};

class Root {
 public:
  Root() = default;
  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;

  // Holds `folder` open. The folder's own path is taken as the user gave it
  // (a workspace folder that is itself a link is followed); it must be
  // absolute and a folder.
  static Result<Root> open(const std::filesystem::path& folder);
  // Holds `folder` open when its own final name is no link (a project or
  // collection folder named by its path): "link_refused" for a linked one.
  // The folders above it are taken as the user gave them.
  static Result<Root> open_unlinked(const std::filesystem::path& folder);
  // Holds `folder`, which lies inside `anchor` lexically, open with no link
  // on the way from `anchor` (a project folder beneath the workspace, a
  // collection beneath the sync folder): "link_refused" for a linked folder.
  static Result<Root> open_beneath(const std::filesystem::path& anchor,
                                   const std::filesystem::path& folder);
  // As open_beneath, when `folder` may also be the anchor itself.
  static Result<Root> open_at_or_beneath(const std::filesystem::path& anchor,
                                         const std::filesystem::path& folder);

  // A folder beneath this root as a root of its own.
  Result<Root> sub(std::string_view rel, Links links = Links::none) const;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // The absolute path of a relative one (for messages and events).
  std::filesystem::path absolute(std::string_view rel) const;

  // --- reading

  // The regular file, opened for reading (close-on-exec, blocking reads).
  Result<UniqueFd> open_file(std::string_view rel, Links links = Links::inside) const;
  // As open_file, with the file's status taken from the descriptor: one
  // openat2 and one fstat, nothing looked up by path again. The descriptor
  // keeps O_NONBLOCK, which does not change reads of a regular file.
  Result<OpenFile> open_file_stat(std::string_view rel, Links links = Links::inside) const;
  // The file's bytes; above `max_bytes` "File too large (os error 27)".
  Result<std::string> read_bytes(std::string_view rel, std::uint64_t max_bytes = kMaxTextFileBytes,
                                 Links links = Links::inside) const;
  // As read_bytes, and valid UTF-8 ("stream did not contain valid UTF-8").
  Result<std::string> read_text(std::string_view rel, std::uint64_t max_bytes = kMaxTextFileBytes,
                                Links links = Links::inside) const;
  // The file piece by piece (up to 64 KiB each), for files of any size.
  Status read_chunks(std::string_view rel, const std::function<void(std::string_view)>& take,
                     Links links = Links::inside) const;
  // The status of the entry (links inside followed with Links::inside; the
  // entry itself with Links::none, where a link is Kind::link).
  Result<FileStat> stat(std::string_view rel, Links links = Links::inside) const;
  // Whether a regular file / a folder is there (links as `links`).
  bool is_file(std::string_view rel, Links links = Links::inside) const;
  bool is_folder(std::string_view rel, Links links = Links::inside) const;
  // Whether any entry of that name is there (a link not followed).
  bool exists(std::string_view rel) const;

  // The entries of a folder beneath the root ("" the root), in the order
  // the file system lists them, "." and ".." left out; names as bytes.
  Result<std::vector<Entry>> list(std::string_view rel = "", Links links = Links::inside) const;

  // Every entry below a folder, depth first, parents before children, in
  // listing order. Folder links are never entered; `visit` gets the path
  // relative to this root and the entry, and answers whether to enter a
  // folder. A folder that cannot be listed is passed over.
  void walk(std::string_view rel,
            const std::function<bool(const std::string& rel, const Entry&)>& visit) const;

  // --- writing

  // Replaces the file whole: the temporary sibling ".<name>.tmp" (a long
  // name cut short with a hash of the whole) is created beside it (O_EXCL,
  // the file's mode) and locked while it is written, synced and renamed
  // over it, then the folder is synced. The target changes only by that
  // rename. A writer of the same file waits for the one that holds the
  // temporary; a temporary that no writer holds (its writer died) is
  // removed first.
  Status write(std::string_view rel, std::string_view bytes,
               const WriteOptions& options = {}) const;
  // As write, for content that is not held whole (a download): `fill`
  // writes it to the temporary's descriptor; its failure removes the
  // temporary and leaves the file as it was.
  Status write_from(std::string_view rel, const std::function<Status(int out)>& fill,
                    const WriteOptions& options = {}) const;
  // Creates the file only when the name is free ("File exists (os error 17)"),
  // through a temporary that takes the name only once complete.
  Status create_new(std::string_view rel, std::string_view bytes,
                    const WriteOptions& options = {}) const;
  // Appends to the file (created when missing); the final name is never a
  // link ("link_refused").
  Status append(std::string_view rel, std::string_view bytes,
                const WriteOptions& options = {}) const;
  // Creates the folder and its missing parents beneath the root; an
  // existing folder is success, a link to one is not ("link_refused").
  Status make_folders(std::string_view rel, Links links = Links::inside) const;
  // Removes a file or a link (never its target); a folder is "Is a directory
  // (os error 21)"; nothing there is "No such file or directory (os error 2)".
  Status remove(std::string_view rel) const;
  // Removes the temporaries ".<name>.tmp" of the folder that writers killed
  // half way left behind (no process holds their lock); a live writer's
  // stays. Returns how many were removed.
  std::size_t remove_stale_temps(std::string_view folder_rel = "") const;
  // Removes an empty folder.
  Status remove_folder(std::string_view rel) const;
  // Removes a folder with everything below it, never following a link.
  Status remove_tree(std::string_view rel) const;
  // Renames an entry beneath the root to another name beneath it; with
  // Replace::no a taken name is "File exists (os error 17)".
  Status rename(std::string_view from, std::string_view to, Replace replace = Replace::yes) const;
  // Renames an entry of this root into another root.
  Status rename_to(std::string_view from, const Root& to_root, std::string_view to,
                   Replace replace = Replace::yes) const;

 private:
  Root(UniqueFd fd, std::filesystem::path path);
  // The root with its guard: the program's folders it is not the program's
  // own access to; "program_folder_protected" when its folder resolves into
  // one of them by a path that does not name it.
  static Result<Root> guarded(Root root);
  // "program_folder_protected" when `rel` names a guarded folder, lies inside
  // one or (for a rename or removal) holds one, lexically.
  Status check_name(const std::string& rel, bool holding = false) const;
  // As check_name for the entry `name` of the opened `folder`, by identity:
  // a folder that is a guarded one or holds one.
  Status check_entry(int folder, const std::string& name) const;

  UniqueFd fd_;
  std::filesystem::path path_;
  std::string real_;  // the folder's real path: absolute links into it are followed
  RootGuard guard_;
};

// ---------------------------------------------------------------------------
// One call beneath a root, for an absolute `path` inside `root` (lexically
// first: "outside_workspace", then the rules of files/path_rules.h). Each
// holds the root open for the call. A relative root with a relative path (a
// console tool's arguments) are both taken from the current folder; one
// relative and one absolute never match.

Result<std::string> read_text(const std::filesystem::path& root, const std::filesystem::path& path,
                              std::uint64_t max_bytes = kMaxTextFileBytes,
                              Links links = Links::inside);
Result<std::string> read_bytes(const std::filesystem::path& root, const std::filesystem::path& path,
                               std::uint64_t max_bytes = kMaxTextFileBytes,
                               Links links = Links::inside);
Status write_file(const std::filesystem::path& root, const std::filesystem::path& path,
                  std::string_view bytes, const WriteOptions& options = {});
Status append_file(const std::filesystem::path& root, const std::filesystem::path& path,
                   std::string_view bytes, const WriteOptions& options = {});
Status create_new_file(const std::filesystem::path& root, const std::filesystem::path& path,
                       std::string_view bytes, const WriteOptions& options = {});
Status remove_file(const std::filesystem::path& root, const std::filesystem::path& path);
Status make_folders(const std::filesystem::path& root, const std::filesystem::path& path);
Status rename_file(const std::filesystem::path& root, const std::filesystem::path& from,
                   const std::filesystem::path& to, Replace replace = Replace::yes);
Result<std::vector<Entry>> list_folder(const std::filesystem::path& root,
                                       const std::filesystem::path& folder,
                                       Links links = Links::inside);
// The paths (`folder` / name) of the folder's entries, in listing order;
// none when the folder cannot be listed.
std::vector<std::filesystem::path> entry_paths(const std::filesystem::path& root,
                                               const std::filesystem::path& folder,
                                               Links links = Links::inside);
Result<FileStat> stat_file(const std::filesystem::path& root, const std::filesystem::path& path,
                           Links links = Links::inside);
bool is_file_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace mvl::files
