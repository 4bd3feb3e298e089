#include "files/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/limits.h"
#include "core/unicode.h"

namespace mvl::files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kResolveInside = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
constexpr std::uint64_t kResolveNoLinks = kResolveInside | RESOLVE_NO_SYMLINKS;

std::uint64_t resolve_of(Links links) {
  return links == Links::none ? kResolveNoLinks : kResolveInside;
}

// openat2(2) beneath `dirfd`; retried while the kernel asks (a rename raced
// the lookup) or a signal came. -1 with errno set on failure.
int open_beneath_fd(int dirfd, const std::string& rel, std::uint64_t flags, std::uint64_t resolve,
                    mode_t mode = 0) {
  struct open_how how {};
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = resolve;
  const char* path = rel.empty() ? "." : rel.c_str();
  for (int attempt = 0; attempt < 128; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
  return -1;
}

// A lookup beneath a held root: openat2, and for a link whose absolute
// target names a place inside the root (its real path), the same lookup
// with that target taken relative to the root.
struct Base {
  int fd;
  const std::string& real;  // the root's real path, "" when unknown
  const RootGuard* guard;   // null: nothing guarded
};

// The errno of a lookup that reached one of the program's folders (no
// system call beneath a root answers it).
constexpr int kProtectedErrno = EKEYREJECTED;

bool lexically_guarded(const Base& base, const std::string& rel) {
  if (base.guard == nullptr || base.guard->folders.empty()) return false;
  const fs::path full = rel.empty() ? base.guard->path : base.guard->path / rel;
  for (const ProgramFolder& folder : base.guard->folders) {
    if (names_program_folder(full, {folder.path})) return true;
  }
  return false;
}

// The descriptor a lookup opened, or -1 with kProtectedErrno when it is one
// of the guarded folders or lies inside one.
int guarded_fd(const Base& base, int fd) {
  if (fd < 0 || base.guard == nullptr || base.guard->folders.empty() || !base.guard->beneath)
    return fd;
  if (!entry_within(fd, base.guard->folders, base.guard->root)) return fd;
  ::close(fd);
  errno = kProtectedErrno;
  return -1;
}

int lookup_unguarded(const Base& base, const std::string& rel, std::uint64_t flags,
                     std::uint64_t resolve, mode_t mode);

int lookup(const Base& base, const std::string& rel, std::uint64_t flags, std::uint64_t resolve,
           mode_t mode = 0) {
  if (lexically_guarded(base, rel)) {
    errno = kProtectedErrno;
    return -1;
  }
  return guarded_fd(base, lookup_unguarded(base, rel, flags, resolve, mode));
}

int lookup_unguarded(const Base& base, const std::string& rel, std::uint64_t flags,
                     std::uint64_t resolve, mode_t mode) {
  int fd = open_beneath_fd(base.fd, rel, flags, resolve, mode);
  if (fd >= 0 || errno != EXDEV || (resolve & RESOLVE_NO_SYMLINKS) != 0 || base.real.empty())
    return fd;
  std::string current = rel;
  for (int hop = 0; hop < 40; ++hop) {
    // The first component that is a link with an absolute target.
    bool rewritten = false;
    std::size_t end = 0;
    while (end != std::string::npos) {
      end = current.find('/', end + 1);
      const std::string prefix = current.substr(0, end);
      const UniqueFd entry(open_beneath_fd(base.fd, prefix, O_PATH | O_NOFOLLOW, resolve));
      if (!entry) break;
      struct stat st {};
      if (::fstat(entry.get(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
      char target[4096];
      const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target - 1);
      if (n <= 0 || target[0] != '/') break;
      const std::string_view text(target, static_cast<std::size_t>(n));
      const std::string& real = base.real;
      if (text.size() <= real.size() || !text.starts_with(real) ||
          (real != "/" && text[real.size()] != '/'))
        break;
      std::string inside(text.substr(real == "/" ? 1 : real.size() + 1));
      if (end != std::string::npos) inside += current.substr(end);
      current = std::move(inside);
      rewritten = true;
      break;
    }
    if (!rewritten) break;
    fd = open_beneath_fd(base.fd, current, flags, resolve, mode);
    if (fd >= 0 || errno != EXDEV) return fd;
  }
  errno = EXDEV;
  return -1;
}

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::file;
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

FileStat stat_of(const struct stat& st) {
  FileStat out;
  out.kind = kind_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  out.mode = st.st_mode & 07777;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
}

std::string join_rel(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out(parent);
  out += '/';
  out += name;
  return out;
}

// The parent and final name of a normal relative path ("" parent for a name
// directly beneath the root).
std::pair<std::string, std::string> split_rel(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// Whether a component of `rel`, resolved beneath the root, is a link whose
// target is missing: the cause of an ENOENT worth naming.
bool has_dangling_link(const Base& root, const std::string& rel, std::uint64_t resolve) {
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = rel.find('/', end + 1);
    const std::string prefix = rel.substr(0, end);
    const UniqueFd entry(lookup(root, prefix, O_PATH | O_NOFOLLOW, resolve));
    if (!entry) return false;
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      const UniqueFd target(lookup(root, prefix, O_PATH, resolve));
      return !target && errno == ENOENT;
    }
  }
  return false;
}

// The error of a failed lookup of `rel` beneath the root.
Error lookup_error(const Base& root, const std::string& rel, int err, Links links) {
  switch (err) {
    case kProtectedErrno:
      return Error{kProgramFolderProtected};
    case EXDEV:
      return file_error(kLinkRefused);
    case ELOOP:
      if (links == Links::none) return file_error(kLinkRefused);
      break;
    case ENAMETOOLONG:
      return Error{kNameTooLong};
    case ENOENT:
      if (has_dangling_link(root, rel, resolve_of(links))) return file_error(kDanglingLink);
      break;
    default:
      break;
  }
  return os_error(err);
}

// The folder `rel` beneath the root, opened for listing, syncing and the
// *at calls.
Result<UniqueFd> open_folder(const Base& root, const std::string& rel, Links links) {
  UniqueFd fd(lookup(root, rel, O_RDONLY | O_DIRECTORY, resolve_of(links)));
  if (!fd) return lookup_error(root, rel, errno, links);
  return fd;
}

// What the final name of a write target is, not followed: fine to replace
// (missing, a regular file, a link whose target stays beneath the root),
// else the refusal. Sets `mode` to the file's own permission bits.
Status check_write_name(const Base& root, int folder, const std::string& rel,
                        const std::string& name, std::optional<mode_t>& mode) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return ok_status();
    return os_error(errno);
  }
  if (S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    return ok_status();
  }
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISLNK(st.st_mode)) return file_error(kNotRegularFile);
  const UniqueFd target(lookup(root, rel, O_PATH, kResolveInside));
  if (!target) {
    if (errno == kProtectedErrno) return Error{kProgramFolderProtected};
    if (errno == ENOENT) return file_error(kDanglingLink);
    if (errno == EXDEV) return file_error(kLinkRefused);
    return os_error(errno);
  }
  return ok_status();
}

// The temporary sibling of `name`: ".<name>.tmp", the name cut short (with
// a hash of the whole) where the result would be too long.
std::string temp_name_of(const std::string& name) {
  if (name.size() <= 240) return "." + name + ".tmp";
  return "." + name.substr(0, 200) + "~" + fnv1a64_hex(name) + ".tmp";
}

// How long a writer waits for another writer of the same file.
constexpr auto kWriterWait = std::chrono::seconds(30);
// An unlocked temporary younger than this may be a writer's that has not
// taken its lock yet.
constexpr std::int64_t kFreshTempNs = 2'000'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A clear error for a folder standing where the temporary must go.
Error folder_in_the_way(const std::string& temp) {
  return Error{"a folder is in the way of the temporary file " + temp};
}

// Gives a file already created and locked (O_TMPFILE: no name yet) the
// temporary's name; EEXIST when the name is taken. ENOENT when /proc is
// not there to name the descriptor.
int link_anonymous(int fd, int folder, const std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Creates the temporary sibling and locks it (flock) for the writer's
// lifetime. Where the file system allows, the file is made without a name
// (O_TMPFILE), locked, and only then linked in, so every temporary that has
// a name is locked by its writer from the start: one that no process holds
// was left by a writer that died, whatever its time, and is removed. Without
// O_TMPFILE the name comes first (O_EXCL) and the lock a moment later, so an
// unlocked temporary younger than two seconds is waited for. A temporary of
// the same name held by a live writer is waited for (30 s at most); a link
// or another non-folder at that name is removed, never followed; a folder
// there is a clear error at once.
Result<UniqueFd> create_temp(int folder, const std::string& temp, mode_t mode) {
  const auto deadline = std::chrono::steady_clock::now() + kWriterWait;
  bool anonymous = true;
  for (;;) {
    if (anonymous) {
      UniqueFd fd(::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
      if (fd) {
        if (::flock(fd.get(), LOCK_EX) != 0) return os_error(errno);
        const int err = link_anonymous(fd.get(), folder, temp);
        if (err == 0) return fd;
        if (err != EEXIST) {
          if (err == ENOENT || err == EPERM || err == EOPNOTSUPP) {
            anonymous = false;
            continue;
          }
          return os_error(err);
        }
      } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        anonymous = false;
        continue;
      } else {
        return os_error(errno);
      }
    } else {
      UniqueFd fd(::openat(folder, temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd) {
        // One who found it at once may hold the lock a moment to look at it.
        if (::flock(fd.get(), LOCK_EX) != 0) return os_error(errno);
        return fd;
      }
      if (errno != EEXIST) return os_error(errno);
    }
    // The name is taken.
    struct stat st {};
    if (::fstatat(folder, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) return folder_in_the_way(temp);
    if (std::chrono::steady_clock::now() > deadline)
      return Error{"another writer still holds the temporary file " + temp};
    if (!S_ISREG(st.st_mode)) {
      ::unlinkat(folder, temp.c_str(), 0);
      continue;
    }
    const UniqueFd other(
        ::openat(folder, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!other) continue;
    if (::flock(other.get(), LOCK_EX | LOCK_NB) != 0) {
      // A live writer: wait for its rename.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    struct stat held {};
    if (::fstat(other.get(), &held) != 0) continue;
    if (!anonymous) {
      const std::int64_t age =
          now_ns() -
          (static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1'000'000'000 + held.st_mtim.tv_nsec);
      if (age >= 0 && age < kFreshTempNs && held.st_nlink > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
    }
    // Left by a writer that died: remove it when it is still the one looked at.
    struct stat now {};
    if (::fstatat(folder, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == held.st_ino && now.st_dev == held.st_dev) {
      ::unlinkat(folder, temp.c_str(), 0);
    }
  }
}

Status remove_tree_at(int parent, const std::string& name, int depth) {
  if (depth > 4096) return os_error(ELOOP);
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return os_error(errno);
    return ok_status();
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return os_error(errno);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view child = entry->d_name;
    if (child != "." && child != "..") names.emplace_back(child);
  }
  Status status;
  for (const std::string& child : names) {
    Status removed = remove_tree_at(::dirfd(dir), child, depth + 1);
    if (!removed.ok() && status.ok()) status = std::move(removed);
  }
  ::closedir(dir);
  if (!status.ok()) return status;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return os_error(errno);
  return ok_status();
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening roots

namespace {

// Whether a present folder of `folders` lies beneath `real`, both as the
// file system names them now; true when the root's real path is unknown.
bool holds_program_folder(const std::string& real, const std::vector<ProgramFolder>& folders) {
  if (real.empty()) return true;
  const fs::path root(real);
  for (const ProgramFolder& folder : folders) {
    if (!folder.present) continue;
    std::error_code ec;
    const fs::path resolved = fs::canonical(folder.path, ec);
    if (ec || names_program_folder(resolved, {root})) return true;
  }
  return false;
}

}  // namespace

Root::Root(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {
  char buffer[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
  const ssize_t n = ::readlink(proc.c_str(), buffer, sizeof buffer - 1);
  if (n > 0 && buffer[0] == '/') real_.assign(buffer, static_cast<std::size_t>(n));
}

Result<Root> Root::open(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return file_error(kOutsideWorkspace);
  MVL_TRY(check_path_text(folder.native()));
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENAMETOOLONG) return Error{kNameTooLong};
    return os_error(errno);
  }
  return guarded(Root(std::move(fd), folder));
}

Result<Root> Root::guarded(Root root) {
  struct stat st {};
  if (::fstat(root.fd_.get(), &st) != 0) return os_error(errno);
  root.guard_.path = root.path_;
  root.guard_.root = FolderId{st.st_dev, st.st_ino};
  // A root at or inside a program folder, by the path the program names it
  // by, is the program's own access to that folder and what lies in it
  // (the index root inside the data folder).
  std::vector<ProgramFolder> folders = program_folders();
  std::vector<fs::path> own;
  for (const ProgramFolder& folder : folders) {
    if (names_program_folder(root.path_, {folder.path})) own.push_back(folder.path);
  }
  for (ProgramFolder& folder : folders) {
    if (!names_program_folder(folder.path, own)) root.guard_.folders.push_back(std::move(folder));
  }
  // Reached by another path (a link, a bind mount): no root of the files.
  if (folder_within(root.fd_.get(), root.guard_.folders)) return Error{kProgramFolderProtected};
  root.guard_.beneath = holds_program_folder(root.real_, root.guard_.folders);
  return root;
}

Status Root::check_name(const std::string& rel, bool holding) const {
  if (guard_.folders.empty()) return ok_status();
  const fs::path full = rel.empty() ? path_ : path_ / rel;
  for (const ProgramFolder& folder : guard_.folders) {
    if (names_program_folder(full, {folder.path})) return Error{kProgramFolderProtected};
    if (holding && names_program_folder(folder.path, {full})) return Error{kProgramFolderProtected};
  }
  return ok_status();
}

Status Root::check_entry(int folder, const std::string& name) const {
  if (guard_.folders.empty()) return ok_status();
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return ok_status();
  // Whether a guarded folder is this one or lies beneath it.
  for (const ProgramFolder& guarded : guard_.folders) {
    if (!guarded.present) continue;
    const UniqueFd at(::open(guarded.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at && folder_within(at.get(), {ProgramFolder{name, true, st.st_dev, st.st_ino}}))
      return Error{kProgramFolderProtected};
  }
  return ok_status();
}

Result<Root> Root::open_unlinked(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return file_error(kOutsideWorkspace);
  MVL_TRY(check_path_text(folder.native()));
  // The last name that is neither "." nor empty is the folder's own.
  std::string text = folder.native();
  while (text.size() > 1 && (text.ends_with("/") || text.ends_with("/.")))
    text.resize(text.size() - (text.ends_with("/") ? 1 : 2));
  const std::size_t slash = text.rfind('/');
  const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
  const std::string name = text.substr(slash + 1);
  if (name.empty() || name == "..") return open(folder);
  const UniqueFd above(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!above) return os_error(errno);
  UniqueFd fd(::openat(above.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) &&
        ::fstatat(above.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return file_error(kLinkRefused);
    if (err == ENAMETOOLONG) return Error{kNameTooLong};
    return os_error(err);
  }
  return guarded(Root(std::move(fd), folder));
}

Result<Root> Root::open_beneath(const fs::path& anchor, const fs::path& folder) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, relative_inside(anchor, folder));
  MVL_ASSIGN_OR_RETURN(Root base, open(anchor));
  return base.sub(rel, Links::none);
}

Result<Root> Root::open_at_or_beneath(const fs::path& anchor, const fs::path& folder) {
  MVL_ASSIGN_OR_RETURN(const std::string rel, relative_inside_or_root(anchor, folder));
  MVL_ASSIGN_OR_RETURN(Root base, open(anchor));
  if (rel.empty()) return base;
  return base.sub(rel, Links::none);
}

Result<Root> Root::sub(std::string_view rel, Links links) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  UniqueFd fd(lookup(Base{fd_.get(), real_, &guard_}, r, O_PATH | O_DIRECTORY, resolve_of(links)));
  if (!fd) return lookup_error(Base{fd_.get(), real_, &guard_}, r, errno, links);
  Root out(std::move(fd), r.empty() ? path_ : path_ / r);
  struct stat st {};
  if (::fstat(out.fd_.get(), &st) != 0) return os_error(errno);
  out.guard_ = RootGuard{guard_.folders, out.path_, FolderId{st.st_dev, st.st_ino}, guard_.beneath};
  return out;
}

fs::path Root::absolute(std::string_view rel) const {
  if (rel.empty()) return path_;
  return path_ / std::string(rel);
}

// ---------------------------------------------------------------------------
// Reading

Result<UniqueFd> Root::open_file(std::string_view rel, Links links) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  if (r.empty()) return os_error(EISDIR);
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  UniqueFd fd(lookup(Base{fd_.get(), real_, &guard_}, r, O_RDONLY | O_NONBLOCK | O_NOCTTY,
                     resolve_of(links)));
  if (!fd) return lookup_error(Base{fd_.get(), real_, &guard_}, r, errno, links);
  const int refused = regular_file_refusal(fd.get());
  if (refused == EISDIR) return os_error(EISDIR);
  if (refused != 0) return file_error(kNotRegularFile);
  (void)::fcntl(fd.get(), F_SETFL, 0);
  return fd;
}

Result<OpenFile> Root::open_file_stat(std::string_view rel, Links links) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  if (r.empty()) return Error{os_error_text(EISDIR)};
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  UniqueFd fd(lookup(Base{fd_.get(), real_, &guard_}, r, O_RDONLY | O_NONBLOCK | O_NOCTTY,
                     resolve_of(links)));
  if (!fd) return lookup_error(Base{fd_.get(), real_, &guard_}, r, errno, links);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{os_error_text(errno)};
  const int refused = regular_file_refusal(fd.get(), st);
  if (refused == EISDIR) return Error{os_error_text(EISDIR)};
  if (refused != 0) return Error{kNotRegularFile};
  return OpenFile{std::move(fd), stat_of(st)};
}

Result<std::string> Root::read_bytes(std::string_view rel, std::uint64_t max_bytes,
                                     Links links) const {
  MVL_ASSIGN_OR_RETURN(const UniqueFd fd, open_file(rel, links));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return os_error(EFBIG);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  bool too_large = false;
  MVL_TRY(read_descriptor(fd.get(), [&](std::string_view piece) {
    // A file that grows while it is read stops growing the text.
    if (too_large || out.size() + piece.size() > max_bytes) {
      too_large = true;
      return;
    }
    out.append(piece);
  }));
  if (too_large) return os_error(EFBIG);
  return out;
}

Result<std::string> Root::read_text(std::string_view rel, std::uint64_t max_bytes,
                                    Links links) const {
  MVL_ASSIGN_OR_RETURN(std::string bytes, read_bytes(rel, max_bytes, links));
  if (!unicode::is_valid_utf8(bytes)) return Error{std::string(kInvalidUtf8StreamText)};
  return bytes;
}

Status Root::read_chunks(std::string_view rel, const std::function<void(std::string_view)>& take,
                         Links links) const {
  MVL_ASSIGN_OR_RETURN(const UniqueFd fd, open_file(rel, links));
  return read_descriptor(fd.get(), take);
}

Result<FileStat> Root::stat(std::string_view rel, Links links) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  const std::uint64_t flags = links == Links::none ? (O_PATH | O_NOFOLLOW) : O_PATH;
  const UniqueFd fd(lookup(Base{fd_.get(), real_, &guard_}, r, flags, resolve_of(links)));
  if (!fd) return lookup_error(Base{fd_.get(), real_, &guard_}, r, errno, links);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  return stat_of(st);
}

bool Root::is_file(std::string_view rel, Links links) const {
  auto st = stat(rel, links);
  return st.ok() && st->kind == Kind::file;
}

bool Root::is_folder(std::string_view rel, Links links) const {
  auto st = stat(rel, links);
  return st.ok() && st->kind == Kind::folder;
}

bool Root::exists(std::string_view rel) const {
  auto r = normal_relative(rel);
  if (!r.ok()) return false;
  const UniqueFd fd(
      lookup(Base{fd_.get(), real_, &guard_}, *r, O_PATH | O_NOFOLLOW, kResolveInside));
  return fd.valid();
}

std::size_t Root::remove_stale_temps(std::string_view folder_rel) const {
  Result<std::string> r = normal_relative(folder_rel);
  if (!r.ok()) return 0;
  Result<UniqueFd> folder = open_folder(Base{fd_.get(), real_, &guard_}, *r, Links::none);
  if (!folder.ok()) return 0;
  const int listing = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* ent = ::readdir(dir)) {
    const std::string_view name = ent->d_name;
    if (name.size() > 5 && name.front() == '.' && name.ends_with(".tmp")) names.emplace_back(name);
  }
  ::closedir(dir);  // closes the listing's descriptor
  // Where the folder takes files without a name, every writer here locks
  // its temporary before it has a name: any unlocked one is stale.
  const bool locked_from_start =
      UniqueFd(::openat(folder->get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600)).valid();
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const UniqueFd other(
        ::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!other) continue;
    struct stat held {};
    if (::fstat(other.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(other.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer
    // A writer that names its temporary before locking it holds it unlocked
    // for a moment: a temporary of the last two seconds may be one.
    const std::int64_t age =
        now_ns() -
        (static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1'000'000'000 + held.st_mtim.tv_nsec);
    if (!locked_from_start && age >= 0 && age < kFreshTempNs) continue;
    struct stat now {};
    if (::fstatat(folder->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == held.st_ino && now.st_dev == held.st_dev &&
        ::unlinkat(folder->get(), name.c_str(), 0) == 0)
      ++removed;
  }
  return removed;
}

Result<std::vector<Entry>> Root::list(std::string_view rel, Links links) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_ASSIGN_OR_RETURN(UniqueFd folder, open_folder(Base{fd_.get(), real_, &guard_}, r, links));
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return os_error(errno);
  (void)folder.release();
  std::vector<Entry> out;
  errno = 0;
  while (const dirent* ent = ::readdir(dir)) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name), Kind::other, std::nullopt};
    switch (ent->d_type) {
      case DT_REG:
        entry.kind = Kind::file;
        break;
      case DT_DIR:
        entry.kind = Kind::folder;
        break;
      case DT_LNK:
        entry.kind = Kind::link;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          entry.kind = kind_of(st.st_mode);
        break;
      }
      default:
        break;
    }
    if (entry.kind == Kind::link && links == Links::inside) {
      const UniqueFd target(
          lookup(Base{fd_.get(), real_, &guard_}, join_rel(r, name), O_PATH, kResolveInside));
      struct stat st {};
      if (target && ::fstat(target.get(), &st) == 0) {
        const Kind kind = kind_of(st.st_mode);
        if (kind == Kind::file || kind == Kind::folder) entry.target = kind;
      }
    }
    out.push_back(std::move(entry));
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return os_error(err);
  return out;
}

void Root::walk(std::string_view rel,
                const std::function<bool(const std::string&, const Entry&)>& visit) const {
  auto start = normal_relative(rel);
  if (!start.ok()) return;
  std::vector<std::string> pending{*start};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    auto entries = list(folder);
    if (!entries.ok()) continue;
    std::vector<std::string> children;
    for (const Entry& entry : *entries) {
      const std::string path = join_rel(folder, entry.name);
      // Only real folders are entered: a folder link is never followed.
      if (visit(path, entry) && entry.kind == Kind::folder) children.push_back(path);
    }
    // Depth first in listing order.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.push_back(std::move(*it));
  }
}

// ---------------------------------------------------------------------------
// Writing

Status Root::write(std::string_view rel, std::string_view bytes,
                   const WriteOptions& options) const {
  // A whole write is a text the readers take whole: nothing above their
  // bound is written (a larger file is streamed in through write_from).
  if (bytes.size() > kMaxTextWriteBytes)
    return Error{text_too_large_error(bytes.size(), kMaxTextWriteBytes)};
  return write_from(
      rel,
      [&](int out) -> Status {
        if (const int err = write_all(out, bytes); err != 0) return os_error(err);
        return ok_status();
      },
      options);
}

Status Root::write_from(std::string_view rel, const std::function<Status(int out)>& fill,
                        const WriteOptions& options) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_TRY(check_name(r));
  if (r.empty()) return os_error(EISDIR);
  const auto [parent, name] = split_rel(r);
  if (options.make_parents && !parent.empty()) MVL_TRY(make_folders(parent, options.links));
  MVL_ASSIGN_OR_RETURN(const UniqueFd folder,
                       open_folder(Base{fd_.get(), real_, &guard_}, parent, options.links));
  std::optional<mode_t> mode;
  MVL_TRY(check_write_name(Base{fd_.get(), real_, &guard_}, folder.get(), r, name, mode));
  if (options.private_file) mode = 0600;
  const std::string temp = temp_name_of(name);
  MVL_ASSIGN_OR_RETURN(UniqueFd out, create_temp(folder.get(), temp, mode.value_or(0666)));
  // The file keeps its own mode; a umask narrows only new files.
  int err = mode && ::fchmod(out.get(), *mode) != 0 ? errno : 0;
  if (err == 0) {
    if (Status filled = fill(out.get()); !filled.ok()) {
      ::unlinkat(folder.get(), temp.c_str(), 0);
      return filled;
    }
  }
  // The bytes reach the disk before the name does: a power cut leaves the
  // old file or the new one, never an empty one.
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (err == 0 && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
    err = errno;
  if (err != 0) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return os_error(err);
  }
  // Closing after the rename releases the temporary's lock only once its
  // name is free again.
  if (out.close() != 0) {
    // The data was synced; a late close error changes nothing on disk.
  }
  (void)::fsync(folder.get());
  return ok_status();
}

Status Root::create_new(std::string_view rel, std::string_view bytes,
                        const WriteOptions& options) const {
  if (bytes.size() > kMaxTextWriteBytes)
    return Error{text_too_large_error(bytes.size(), kMaxTextWriteBytes)};
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_TRY(check_name(r));
  if (r.empty()) return os_error(EEXIST);
  const auto [parent, name] = split_rel(r);
  if (options.make_parents && !parent.empty()) MVL_TRY(make_folders(parent, options.links));
  MVL_ASSIGN_OR_RETURN(const UniqueFd folder,
                       open_folder(Base{fd_.get(), real_, &guard_}, parent, options.links));
  struct stat existing {};
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    return Error{os_error_text(EEXIST)};
  const mode_t mode = options.private_file ? 0600 : 0666;
  // The whole content goes to a temporary first and gets the name only once
  // it is on the disk, without replacing anything: a writer killed half way
  // leaves no empty or partial file under the name.
  const std::string temp = temp_name_of(name);
  MVL_ASSIGN_OR_RETURN(UniqueFd out, create_temp(folder.get(), temp, mode));
  int err = options.private_file && ::fchmod(out.get(), 0600) != 0 ? errno : 0;
  if (err == 0) err = write_all(out.get(), bytes);
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (err == 0 &&
      ::renameat2(folder.get(), temp.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // No RENAME_NOREPLACE here: a hard link claims the name as atomically.
      err = ::linkat(folder.get(), temp.c_str(), folder.get(), name.c_str(), 0) == 0 ? 0 : errno;
      ::unlinkat(folder.get(), temp.c_str(), 0);
    }
  }
  if (err != 0) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return os_error(err);
  }
  (void)out.close();
  (void)::fsync(folder.get());
  return ok_status();
}

Status Root::append(std::string_view rel, std::string_view bytes,
                    const WriteOptions& options) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_TRY(check_name(r));
  if (r.empty()) return os_error(EISDIR);
  const auto [parent, name] = split_rel(r);
  if (options.make_parents && !parent.empty()) MVL_TRY(make_folders(parent, options.links));
  MVL_ASSIGN_OR_RETURN(const UniqueFd folder,
                       open_folder(Base{fd_.get(), real_, &guard_}, parent, options.links));
  const mode_t mode = options.private_file ? 0600 : 0666;
  UniqueFd out(::openat(
      folder.get(), name.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!out) {
    if (errno == ELOOP) {
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return file_error(kLinkRefused);
    }
    if (errno == ENXIO) return file_error(kNotRegularFile);  // a FIFO without a reader
    return os_error(errno);
  }
  const int refused = regular_file_refusal(out.get());
  if (refused == EISDIR) return os_error(EISDIR);
  if (refused != 0) return file_error(kNotRegularFile);
  (void)::fcntl(out.get(), F_SETFL, O_APPEND);
  int err = write_all(out.get(), bytes);
  const int closed = out.close();
  if (err == 0) err = closed;
  if (err != 0) return os_error(err);
  return ok_status();
}

Status Root::make_folders(std::string_view rel, Links links) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  if (r.empty()) return ok_status();
  UniqueFd parent;
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = r.find('/', end == 0 ? 0 : end + 1);
    const std::string prefix = r.substr(0, end);
    UniqueFd here(
        lookup(Base{fd_.get(), real_, &guard_}, prefix, O_PATH | O_DIRECTORY, resolve_of(links)));
    if (!here && errno == ENOENT) {
      const std::string name = split_rel(prefix).second;
      const int at = parent ? parent.get() : fd_.get();
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
        if (errno == ENAMETOOLONG) return Error{kNameTooLong};
        return os_error(errno);
      }
      here.reset(
          lookup(Base{fd_.get(), real_, &guard_}, prefix, O_PATH | O_DIRECTORY, resolve_of(links)));
    }
    if (!here) return lookup_error(Base{fd_.get(), real_, &guard_}, prefix, errno, links);
    parent = std::move(here);
  }
  return ok_status();
}

Status Root::remove(std::string_view rel) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_TRY(check_name(r));
  if (r.empty()) return os_error(EISDIR);
  const auto [parent, name] = split_rel(r);
  MVL_ASSIGN_OR_RETURN(const UniqueFd folder,
                       open_folder(Base{fd_.get(), real_, &guard_}, parent, Links::inside));
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) return os_error(errno);
  (void)::fsync(folder.get());
  return ok_status();
}

Status Root::remove_folder(std::string_view rel) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_TRY(check_name(r, true));
  if (r.empty()) return os_error(EBUSY);
  const auto [parent, name] = split_rel(r);
  MVL_ASSIGN_OR_RETURN(const UniqueFd folder,
                       open_folder(Base{fd_.get(), real_, &guard_}, parent, Links::inside));
  MVL_TRY(check_entry(folder.get(), name));
  if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0) return os_error(errno);
  return ok_status();
}

Status Root::remove_tree(std::string_view rel) const {
  MVL_ASSIGN_OR_RETURN(const std::string r, normal_relative(rel));
  MVL_TRY(check_name(r, true));
  if (r.empty()) return os_error(EBUSY);
  const auto [parent, name] = split_rel(r);
  MVL_ASSIGN_OR_RETURN(const UniqueFd folder,
                       open_folder(Base{fd_.get(), real_, &guard_}, parent, Links::inside));
  MVL_TRY(check_entry(folder.get(), name));
  return remove_tree_at(folder.get(), name, 0);
}

Status Root::rename(std::string_view from, std::string_view to, Replace replace) const {
  return rename_to(from, *this, to, replace);
}

Status Root::rename_to(std::string_view from, const Root& to_root, std::string_view to,
                       Replace replace) const {
  MVL_ASSIGN_OR_RETURN(const std::string a, normal_relative(from));
  MVL_ASSIGN_OR_RETURN(const std::string b, normal_relative(to));
  if (a.empty() || b.empty()) return os_error(EBUSY);
  MVL_TRY(check_name(a, true));
  MVL_TRY(to_root.check_name(b, true));
  const auto [from_parent, from_name] = split_rel(a);
  const auto [to_parent, to_name] = split_rel(b);
  MVL_ASSIGN_OR_RETURN(const UniqueFd source,
                       open_folder(Base{fd_.get(), real_, &guard_}, from_parent, Links::inside));
  MVL_ASSIGN_OR_RETURN(const UniqueFd target,
                       open_folder(Base{to_root.fd_.get(), to_root.real_, &to_root.guard_},
                                   to_parent, Links::inside));
  MVL_TRY(check_entry(source.get(), from_name));
  MVL_TRY(to_root.check_entry(target.get(), to_name));
  const unsigned flags = replace == Replace::no ? RENAME_NOREPLACE : 0;
  if (::renameat2(source.get(), from_name.c_str(), target.get(), to_name.c_str(), flags) != 0)
    return os_error(errno);
  (void)::fsync(target.get());
  if (from_parent != to_parent || &to_root != this) (void)::fsync(source.get());
  return ok_status();
}

// ---------------------------------------------------------------------------
// One call beneath a root

namespace {

// A relative root and a relative path (a console tool's arguments) are
// both taken from the current folder; one relative and one absolute never
// match.
std::pair<fs::path, fs::path> anchored(const fs::path& root, const fs::path& path) {
  if (root.is_absolute() || path.is_absolute() || root.empty()) return {root, path};
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) return {root, path};
  return {here / root, here / path};
}

template <typename Body>
auto beneath(const fs::path& given_root, const fs::path& given_path, Body&& body)
    -> decltype(body(std::declval<const Root&>(), std::string())) {
  const auto [root, path] = anchored(given_root, given_path);
  MVL_ASSIGN_OR_RETURN(const std::string rel, relative_inside(root, path));
  MVL_ASSIGN_OR_RETURN(const Root held, Root::open(root));
  return body(held, rel);
}

}  // namespace

Result<std::string> read_text(const fs::path& root, const fs::path& path, std::uint64_t max_bytes,
                              Links links) {
  return beneath(root, path, [&](const Root& r, const std::string& rel) {
    return r.read_text(rel, max_bytes, links);
  });
}

Result<std::string> read_bytes(const fs::path& root, const fs::path& path, std::uint64_t max_bytes,
                               Links links) {
  return beneath(root, path, [&](const Root& r, const std::string& rel) {
    return r.read_bytes(rel, max_bytes, links);
  });
}

Status write_file(const fs::path& root, const fs::path& path, std::string_view bytes,
                  const WriteOptions& options) {
  return beneath(root, path, [&](const Root& r, const std::string& rel) {
    return r.write(rel, bytes, options);
  });
}

Status append_file(const fs::path& root, const fs::path& path, std::string_view bytes,
                   const WriteOptions& options) {
  return beneath(root, path, [&](const Root& r, const std::string& rel) {
    return r.append(rel, bytes, options);
  });
}

Status create_new_file(const fs::path& root, const fs::path& path, std::string_view bytes,
                       const WriteOptions& options) {
  return beneath(root, path, [&](const Root& r, const std::string& rel) {
    return r.create_new(rel, bytes, options);
  });
}

Status remove_file(const fs::path& root, const fs::path& path) {
  return beneath(root, path, [&](const Root& r, const std::string& rel) { return r.remove(rel); });
}

Status make_folders(const fs::path& root, const fs::path& path) {
  return beneath(root, path,
                 [&](const Root& r, const std::string& rel) { return r.make_folders(rel); });
}

Status rename_file(const fs::path& given_root, const fs::path& from, const fs::path& to,
                   Replace replace) {
  const auto [root, source] = anchored(given_root, from);
  const fs::path target = anchored(given_root, to).second;
  MVL_ASSIGN_OR_RETURN(const std::string a, relative_inside(root, source));
  MVL_ASSIGN_OR_RETURN(const std::string b, relative_inside(root, target));
  MVL_ASSIGN_OR_RETURN(const Root held, Root::open(root));
  return held.rename(a, b, replace);
}

Result<std::vector<Entry>> list_folder(const fs::path& given_root, const fs::path& given_folder,
                                       Links links) {
  const auto [root, folder] = anchored(given_root, given_folder);
  MVL_ASSIGN_OR_RETURN(const std::string rel, relative_inside_or_root(root, folder));
  MVL_ASSIGN_OR_RETURN(const Root held, Root::open(root));
  return held.list(rel, links);
}

std::vector<fs::path> entry_paths(const fs::path& root, const fs::path& folder, Links links) {
  std::vector<fs::path> out;
  auto listed = list_folder(root, folder, links);
  if (!listed.ok()) return out;
  out.reserve(listed->size());
  for (const Entry& entry : *listed) out.push_back(folder / entry.name);
  return out;
}

Result<FileStat> stat_file(const fs::path& root, const fs::path& path, Links links) {
  return beneath(root, path,
                 [&](const Root& r, const std::string& rel) { return r.stat(rel, links); });
}

bool is_file_beneath(const fs::path& root, const fs::path& path) {
  auto st = stat_file(root, path);
  return st.ok() && st->kind == Kind::file;
}

}  // namespace mvl::files
