#include "index/project_walk.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "embed/embedder.h"
#include "files/root.h"
#include "index/chunk_vectors.h"
#include "index/index_db.h"
#include "index/knowledge_index.h"
#include "index/link_resolver.h"
#include "index/pass_batch.h"
#include "index/side_full_text.h"
#include "workspace/conflict_copies.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 16> kIndexableExtensions = {
    "md",  "markdown", "txt",  "text", "csv", "htm", "html", "pdf",
    "odt", "rtf",      "docx", "pptx", "png", "jpg", "jpeg", "tiff"};

bool is_indexable_name(std::string_view name) {
  // A sync conflict copy holds a stale version of its file: searching it
  // would give its old text as the project's.
  if (is_conflict_copy_name(name)) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8 * 4) return false;
  std::string lowered;
  bool ascii = true;
  for (char c : ext) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    lowered = ascii_lower(ext);
  } else {
    if (!unicode::is_valid_utf8(ext)) return false;
    lowered = unicode::to_lower(ext);  // the Kelvin sign lower-cases to "k"
  }
  for (std::string_view known : kIndexableExtensions) {
    if (lowered == known) return true;
  }
  return false;
}

enum class EntryKind { File, Folder, Other };

struct Entry {
  std::string name;
  EntryKind kind;
};

// What an entry is, links followed for files only: a link to a folder is
// never entered, and a pipe or device is never read.
EntryKind kind_of(const fs::path& folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  const fs::path path = folder / entry.d_name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Other;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return EntryKind::Other;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

// The entries of one folder in listing order; false when the folder could
// not be listed (or its listing broke off: the entries read so far stay).
// With `files`, the names of all its entries that are files, hidden and
// non-UTF-8 ones included, are added there too.
bool list_folder(const fs::path& folder, std::vector<Entry>& entries,
                 std::vector<std::string>* files = nullptr) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool complete = true;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    const bool walked = !name.starts_with('.') && unicode::is_valid_utf8(name);
    if (!walked && (files == nullptr || name == "." || name == "..")) continue;
    const EntryKind kind = kind_of(folder, *entry);
    if (files != nullptr && kind == EntryKind::File) files->emplace_back(name);
    if (walked && kind != EntryKind::Other) entries.push_back({std::string(name), kind});
  }
  ::closedir(dir);
  return complete;
}

// The folder's entries are read before any subfolder is entered, so the
// walk holds one open folder at a time however deep it goes.
void walk_folder(const fs::path& folder, const std::string& prefix, ProjectWalk& walk) {
  std::vector<Entry> entries;
  const std::string rel_folder = prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
  // The folders that bare link targets are looked up in keep their files.
  const bool link_folder = std::find(kBareLinkFolders.begin(), kBareLinkFolders.end(),
                                     rel_folder) != kBareLinkFolders.end();
  std::vector<std::string> files;
  if (!list_folder(folder, entries, link_folder ? &files : nullptr)) {
    walk.unlisted_folders.push_back(rel_folder);
  } else if (link_folder) {
    walk.link_folders.emplace_back(rel_folder, std::move(files));
  }
  for (const Entry& entry : entries) {
    if (entry.kind == EntryKind::Folder) {
      if (entry.name == "node_modules") continue;
      walk_folder(folder / entry.name, prefix + entry.name + "/", walk);
    } else if (is_indexable_name(entry.name)) {
      walk.files.push_back(prefix + entry.name);
    }
  }
}

// Whether `rel_path` lies in one of the folders (relative paths, "" for
// the project folder).
bool under_any(std::string_view rel_path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (folder.empty()) return true;
    if (rel_path.size() > folder.size() && rel_path.starts_with(folder) &&
        rel_path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

// Files whose text the extractor reads itself, without an external
// program: quick enough to share a transaction.
bool is_read_directly(std::string_view rel_path) {
  const std::size_t dot = rel_path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(rel_path.substr(dot + 1));
  return ext == "md" || ext == "markdown" || ext == "txt" || ext == "text" || ext == "csv" ||
         ext == "htm" || ext == "html";
}

// A larger page cache for the length of a pass: the indexes on paths and
// chunk identities take inserts in walk order, scattered over their pages,
// and with the default cache of a few MiB a large project spends much of
// its pass writing pages out and reading them in again. The connection's
// own setting comes back afterwards.
class PassPageCache {
 public:
  static constexpr int kCacheKiB = 32 * 1024;

  explicit PassPageCache(SqliteConnection& db) : db_(db) {
    auto statement = db.prepare("PRAGMA cache_size");
    if (!statement.ok()) return;
    auto row = statement->step();
    if (!row.ok() || !*row) return;
    previous_ = statement->column_int64(0);
    // Never shrink a cache the caller made larger.
    if (previous_ < 0 && -*previous_ >= kCacheKiB) {
      previous_.reset();
      return;
    }
    (void)db.exec("PRAGMA cache_size=-" + std::to_string(kCacheKiB));
  }
  PassPageCache(const PassPageCache&) = delete;
  PassPageCache& operator=(const PassPageCache&) = delete;
  ~PassPageCache() {
    if (previous_) (void)db_.exec("PRAGMA cache_size=" + std::to_string(*previous_));
  }

 private:
  SqliteConnection& db_;
  std::optional<std::int64_t> previous_;
};

// `synchronous=NORMAL` for the length of a pass, when the connection syncs
// more: in WAL mode a commit then appends to the log without waiting for
// the disk, and the log is synced at each checkpoint. The database stays
// consistent whatever happens (a reader sees whole batches, a killed
// process loses nothing that was committed); only a power cut may take the
// last batches back, and the next pass indexes their files again. Waiting
// for the disk at every batch's commit was a tenth of a first pass on
// this machine. The connection's own setting comes back afterwards.
class PassSynchronous {
 public:
  static constexpr std::int64_t kNormal = 1;

  explicit PassSynchronous(SqliteConnection& db) : db_(db) {
    auto statement = db.prepare("PRAGMA synchronous");
    if (!statement.ok()) return;
    auto row = statement->step();
    if (!row.ok() || !*row) return;
    const std::int64_t current = statement->column_int64(0);
    if (current <= kNormal) return;
    if (db.exec("PRAGMA synchronous=NORMAL").ok()) previous_ = current;
  }
  PassSynchronous(const PassSynchronous&) = delete;
  PassSynchronous& operator=(const PassSynchronous&) = delete;
  ~PassSynchronous() {
    if (previous_) (void)db_.exec("PRAGMA synchronous=" + std::to_string(*previous_));
  }

 private:
  SqliteConnection& db_;
  std::optional<std::int64_t> previous_;
};

// The indexing half of a pass. Files that the extractor reads directly
// share batches: each file's writes go into the batch without a unit of
// their own (a savepoint per file would make the full-text index write a
// segment per file), and the outcomes count once the batch has committed.
// When a database write fails inside a batch, the batch is rolled back and
// its files are indexed again one by one, each in its own transaction, so
// one file's failure never takes other files' work with it. A file whose
// extraction runs an external program is otherwise indexed on its own,
// outside any batch, so the lock is never held while that program runs.
// With an embedder, a batch's new chunks are embedded on background threads
// while the batch goes on, and their vectors are stored just before it
// commits (`BackgroundEmbedder`); when that fails, the batch is redone file
// by file, each file embedding its own chunks.
// A pass that finds the index empty writes every file in its first batch,
// one transaction into the empty index (`Batch::enter_empty_index`), files
// that need an external program included (the lock is held for the whole
// pass anyway); its chunks' full-text entries and vectors are written in
// pieces of `Batch::kFiles` files or `Batch::kTime` inside it. The paths
// handed to `index` must stay valid until `finish` and come once each (the
// walk's list).
class PassIndexer {
 public:
  PassIndexer(SqliteConnection& db, const fs::path& project, const TextExtractor& extract,
              const TextEmbedder* embedder, IndexStats& stats)
      : db_(db),
        project_(project),
        extract_(extract),
        embedder_(embedder),
        stats_(stats),
        links_(project),
        batch_(db) {
    if (embedder != nullptr) background_.emplace(*embedder);
  }

  // Listings the pass's walk made, for link resolution.
  void use_link_listings(ProjectWalk& walk) {
    for (auto& [folder, files] : walk.link_folders) links_.use_listing(folder, std::move(files));
    walk.link_folders.clear();
  }

  // `stored` is the file's row as the pass found it before it started.
  Status index(const std::string& rel_path, PreparedFile* prepared = nullptr,
               const StoredFileRow* stored = nullptr) {
    // A file read ahead whose content and row are the stored ones is
    // unchanged: nothing is written and the database is not asked again.
    // (An open batch still commits in time.)
    if (prepared != nullptr && prepared_is_unchanged(*prepared, stored)) {
      count(FileOutcomeKind::Unchanged);
      return batch_.due() ? commit_batch() : ok_status();
    }
    // The first batch finds out whether the index is empty.
    if (first_batch_) MVL_TRY(begin_batch());
    if (!batch_.into_empty() && !is_read_directly(rel_path)) {
      MVL_TRY(commit_batch());
      return index_alone(rel_path);
    }
    if (!batch_.into_empty() && batch_.open() && batch_.holds(rel_path)) {
      MVL_TRY(commit_batch());
    }
    if (!batch_.open()) {
      MVL_TRY(begin_batch());
      if (!batch_.into_empty()) (void)batch_.holds(rel_path);
    }
    // A file the index does not know yet brings new chunks: from then on the
    // batch indexes its new chunks at once. A batch of known files (a pass
    // that finds little changed) keeps the trigger and its schema as it is.
    batch_.count_step();
    pending_.push_back({rel_path, FileOutcomeKind::Skipped});
    const bool into_empty = batch_.into_empty();
    if (!into_empty && !batch_.defers_full_text() && !has_file_row(rel_path)) {
      if (Status deferred = batch_.defer_full_text(); !deferred.ok()) return redo_batch();
    }
    bool write_failed = false;
    auto outcome = index_file_batched(db_, project_, rel_path, extract_, embedder_, links_,
                                      write_failed, background_ ? &vectors_ : nullptr, prepared,
                                      into_empty, batch_.side_full_text());
    if (write_failed) return redo_batch();
    if (background_) background_->dispatch(vectors_);
    if (!outcome.ok()) {
      log_line("[ingest] {}: {}", rel_path, outcome.error());
      if (!record_failed_file(db_, project_, rel_path, outcome.error(), into_empty).ok())
        return redo_batch();
    } else {
      pending_.back().second = outcome->kind;
    }
    if (into_empty) return batch_.piece_due() ? end_piece() : ok_status();
    return batch_.due() ? commit_batch() : ok_status();
  }

  Status finish() { return commit_batch(); }

  // Whether the whole pass went in as one transaction into an empty index:
  // its files are then exactly the rows of `files`, and nothing can have
  // vanished.
  bool filled_empty_index() const { return filled_empty_; }

 private:
  void count(FileOutcomeKind kind) {
    switch (kind) {
      case FileOutcomeKind::Indexed:
        ++stats_.indexed;
        break;
      case FileOutcomeKind::Skipped:
        ++stats_.skipped;
        break;
      case FileOutcomeKind::Unchanged:
        ++stats_.unchanged;
        break;
    }
  }

  Status index_alone(std::string_view rel_path) {
    auto outcome = index_file(db_, project_, rel_path, extract_, embedder_, &links_);
    if (!outcome.ok()) {
      log_line("[ingest] {}: {}", rel_path, outcome.error());
      MVL_TRY(record_failed_file(db_, project_, rel_path, outcome.error()));
      count(FileOutcomeKind::Skipped);
      return ok_status();
    }
    count(outcome->kind);
    return ok_status();
  }

  bool has_file_row(const std::string& rel_path) {
    auto statement = db_.prepare_cached("SELECT 1 FROM files WHERE rel_path=?1");
    if (!statement.ok()) return true;
    statement->bind(1, rel_path);
    auto row = statement->step();
    return !row.ok() || *row;
  }

  // Begins a batch; the pass's first one becomes the pass into an empty
  // index when the index holds nothing.
  Status begin_batch() {
    MVL_TRY(batch_.begin());
    if (!std::exchange(first_batch_, false)) return ok_status();
    auto entered = batch_.enter_empty_index();
    if (!entered.ok()) {
      // Rolled back: the pass goes on in batches of its usual size.
      log_line("[ingest] {}", entered.error());
      return batch_.begin();
    }
    return ok_status();
  }

  // The full-text entries and vectors of the files written since the last
  // piece, inside the open transaction into an empty index.
  Status end_piece() {
    if (background_) {
      if (Status stored = background_->store_all(db_, vectors_); !stored.ok()) {
        log_line("[ingest] vectors of a batch: {}", stored.error());
        return redo_batch();
      }
    }
    if (!batch_.end_piece().ok()) return redo_batch();
    return ok_status();
  }

  Status commit_batch() {
    if (!batch_.open()) return ok_status();
    if (background_) {
      if (Status stored = background_->store_all(db_, vectors_); !stored.ok()) {
        log_line("[ingest] vectors of a batch: {}", stored.error());
        return redo_batch();
      }
    }
    const bool into_empty = batch_.into_empty();
    if (!batch_.commit().ok()) return redo_batch();
    filled_empty_ = filled_empty_ || into_empty;
    for (const auto& [rel_path, kind] : pending_) count(kind);
    pending_.clear();
    return ok_status();
  }

  Status redo_batch() {
    batch_.rollback();
    if (background_) background_->discard();
    vectors_.clear();
    std::vector<std::pair<std::string_view, FileOutcomeKind>> files;
    files.swap(pending_);
    for (const auto& [rel_path, kind] : files) MVL_TRY(index_alone(rel_path));
    return ok_status();
  }

  SqliteConnection& db_;
  const fs::path& project_;
  const TextExtractor& extract_;
  const TextEmbedder* embedder_;
  IndexStats& stats_;
  ProjectLinkResolver links_;
  Batch batch_;
  bool first_batch_ = true;
  bool filled_empty_ = false;
  // Files of the open batch (views of the caller's paths).
  std::vector<std::pair<std::string_view, FileOutcomeKind>> pending_;
  PendingVectors vectors_;  // new chunks of the open batch not yet handed to `background_`
  std::optional<BackgroundEmbedder> background_;
};

// The stored row of every file, by path, as a pass finds them before it
// starts. `complete` is false when the table could not be read to its end
// (the rows read so far stay; a file without one is prepared in full).
using StoredRows = std::unordered_map<std::string, StoredFileRow>;
struct StoredSnapshot {
  StoredRows rows;
  bool complete = false;
};

StoredSnapshot stored_rows(SqliteConnection& db) {
  StoredSnapshot snapshot;
  auto statement = db.prepare("SELECT rel_path, content_hash, status, skip_reason FROM files");
  if (!statement.ok()) return snapshot;
  for (;;) {
    auto row = statement->step();
    if (!row.ok()) return snapshot;
    if (!*row) break;
    snapshot.rows.emplace(statement->column_text(0),
                          StoredFileRow{statement->column_text(1), statement->column_text(2),
                                        statement->column_optional_text(3)});
  }
  snapshot.complete = true;
  return snapshot;
}

const StoredFileRow* stored_row(const StoredRows& rows, const std::string& rel_path) {
  const auto found = rows.find(rel_path);
  return found == rows.end() ? nullptr : &found->second;
}

// Reads, extracts and chunks the walk's files ahead of the writer on a few
// threads of their own, so the writer's thread spends its time in the
// database. Each thread takes the next `kGroup` files of the walk in turn;
// the files are handed out in walk order whichever thread finished first,
// so the writes come in the same order as with one reader. At most
// `kAheadFiles` files (those being read included) or `kAheadBytes` of text
// wait. Only files the extractor reads directly are prepared (the others
// come as nothing, and the writer reads them itself); a file whose stored
// digest equals its own is read and hashed but not extracted. `next` hands
// the files out in order, each once, with their stored rows; the threads
// stop and are joined when the prefetcher goes, whether or not every file
// was taken.
class FilePrefetcher {
 public:
  static constexpr std::size_t kAheadFiles = 256;
  static constexpr std::size_t kAheadBytes = 32u << 20;
  static constexpr unsigned kReaders = 3;
  // Files taken by a thread at a time, and handed to the writer at a time
  // at least (unless no more can be read ahead): one lock for a group, not
  // one a file.
  static constexpr std::size_t kGroup = 16;

  struct Ahead {
    std::optional<PreparedFile> file;
    const StoredFileRow* stored = nullptr;  // the file's row when the pass began
  };

  FilePrefetcher(const fs::path& project, const std::vector<std::string>& files,
                 const TextExtractor& extract, const StoredRows& stored)
      : project_(project), files_(files), extract_(extract), stored_(stored) {
    std::error_code absolute_ec;
    const fs::path folder = fs::absolute(project, absolute_ec);
    if (auto opened = files::Root::open(absolute_ec ? project : folder); opened.ok())
      root_.emplace(std::move(opened).value());
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t groups = (files.size() + kGroup - 1) / kGroup;
    const std::size_t readers = std::min<std::size_t>({kReaders, cores, groups});
    readers_.reserve(readers);
    for (std::size_t i = 0; i < readers; ++i) {
      try {
        readers_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;  // fewer readers; with none the writer reads every file itself
      }
    }
  }
  FilePrefetcher(const FilePrefetcher&) = delete;
  FilePrefetcher& operator=(const FilePrefetcher&) = delete;
  ~FilePrefetcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    has_room_.notify_all();
    for (std::thread& reader : readers_) reader.join();
  }

  // The next file of the walk as read ahead; nothing when no thread reads
  // ahead or every file was taken.
  std::optional<Ahead> next() {
    if (readers_.empty()) return std::nullopt;
    if (taken_.empty()) take_ready();
    if (taken_.empty()) return std::nullopt;
    Ahead ahead = std::move(taken_.front());
    taken_.pop_front();
    return ahead;
  }

 private:
  struct Slot {
    bool ready = false;
    Ahead ahead;
  };

  // Moves every file ready in walk order to `taken_`, waiting for the first.
  void take_ready() {
    std::unique_lock lock(mutex_);
    if (first_ >= files_.size()) return;
    if (!front_ready()) {
      taker_waits_ = true;
      has_items_.wait(lock, [&] { return front_ready(); });
      taker_waits_ = false;
    }
    while (front_ready()) {
      Slot& slot = window_.front();
      if (slot.ahead.file) held_ -= slot.ahead.file->footprint;
      taken_.push_back(std::move(slot.ahead));
      window_.pop_front();
      ++first_;
    }
    // The readers are woken once half the room is free again, not per file.
    if (readers_wait_ > 0 && window_.size() <= kAheadFiles / 2 && held_ <= kAheadBytes / 2)
      has_room_.notify_all();
  }

  bool front_ready() const { return !window_.empty() && window_.front().ready; }
  bool can_claim() const {
    return claimed_ < files_.size() && window_.size() + kGroup <= kAheadFiles &&
           held_ < kAheadBytes;
  }

  void wake_taker_if_due() {
    if (!taker_waits_ || !front_ready()) return;
    std::size_t in_order = 0;
    while (in_order < window_.size() && in_order < kGroup && window_[in_order].ready) ++in_order;
    if (in_order >= kGroup || !can_claim()) has_items_.notify_one();
  }

  void run() {
    std::vector<Ahead> group;
    std::unique_lock lock(mutex_);
    while (true) {
      if (!stopping_ && claimed_ < files_.size() && !can_claim()) {
        ++readers_wait_;
        has_room_.wait(lock, [&] { return stopping_ || can_claim(); });
        --readers_wait_;
      }
      if (stopping_ || claimed_ >= files_.size()) return;
      const std::size_t begin = claimed_;
      const std::size_t end = std::min(files_.size(), begin + kGroup);
      claimed_ = end;
      window_.resize(window_.size() + (end - begin));
      lock.unlock();
      group.clear();
      for (std::size_t index = begin; index < end; ++index) group.push_back(prepare(files_[index]));
      lock.lock();
      // The window only loses files the writer took, all of them before these.
      for (std::size_t index = begin; index < end; ++index) {
        Slot& slot = window_[index - first_];
        slot.ahead = std::move(group[index - begin]);
        if (slot.ahead.file) held_ += slot.ahead.file->footprint;
        slot.ready = true;
      }
      wake_taker_if_due();
    }
  }

  Ahead prepare(const std::string& rel_path) const {
    Ahead ahead;
    ahead.stored = stored_row(stored_, rel_path);
    if (is_read_directly(rel_path)) {
      ahead.file =
          prepare_file(project_, rel_path, extract_, ahead.stored ? &ahead.stored->hash : nullptr,
                       root_ ? &*root_ : nullptr);
    }
    return ahead;
  }

  const fs::path& project_;
  const std::vector<std::string>& files_;
  const TextExtractor& extract_;
  const StoredRows& stored_;
  // The project held open for every file read ahead; absent when it could
  // not be opened (each file then reports that itself).
  std::optional<files::Root> root_;
  std::mutex mutex_;
  std::condition_variable has_items_;  // the writer waits for the next file
  std::condition_variable has_room_;   // the readers wait for room
  // The files from `first_` (the next one the writer takes) to `claimed_`
  // (the next one a reader takes), in walk order.
  std::deque<Slot> window_;
  std::size_t first_ = 0;
  std::size_t claimed_ = 0;
  std::size_t held_ = 0;
  unsigned readers_wait_ = 0;
  bool taker_waits_ = false;
  bool stopping_ = false;
  std::vector<std::thread> readers_;
  // Taken out of the window by the writer, not yet handed out (the
  // writer's thread only).
  std::deque<Ahead> taken_;
};

// Takes out of the index the files that the walk no longer found (rows
// under a folder that could not be listed stay), in batches.
Status remove_vanished(SqliteConnection& db, const ProjectWalk& walk, IndexStats& stats) {
  MVL_ASSIGN_OR_RETURN(auto stored, read_rel_paths(db));
  const std::unordered_set<std::string_view> walked(walk.files.begin(), walk.files.end());
  Batch batch(db);
  for (const std::string& rel_path : stored) {
    if (walked.contains(rel_path) || under_any(rel_path, walk.unlisted_folders)) continue;
    if (batch.due()) MVL_TRY(batch.commit());
    MVL_TRY(batch.begin());
    batch.count_step();
    if (Status removed = remove_file_from_index(db, rel_path); !removed.ok()) {
      (void)batch.commit();
      return std::move(removed).take_error();
    }
    ++stats.removed;
  }
  MVL_TRY(batch.commit());
  return ok_status();
}

// The walk of the project on a thread of its own while `meanwhile` runs on
// the caller's; on the caller's thread after it when no thread can start.
template <typename Body>
ProjectWalk walk_beside(const fs::path& project, Body meanwhile) {
  ProjectWalk walk;
  std::exception_ptr failed;
  std::thread walker;
  try {
    walker = std::thread([&] {
      try {
        walk = walk_project(project);
      } catch (...) {
        failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread: one after the other.
  }
  {
    // Joined however `meanwhile` ends.
    struct Join {
      std::thread& thread;
      ~Join() {
        if (thread.joinable()) thread.join();
      }
    } join{walker};
    const bool beside = walker.joinable();
    meanwhile();
    if (!beside) walk = walk_project(project);
  }
  if (failed) std::rethrow_exception(failed);
  return walk;
}

}  // namespace

bool is_indexable_file(const fs::path& name_or_path) {
  const auto name = final_name(name_or_path);
  return name && is_indexable_name(*name);
}

void walk_indexable_files(const fs::path& folder, const fs::path& project,
                          std::vector<std::string>& out) {
  std::string prefix;
  if (!same_path(folder, project)) {
    prefix = relative_slash_path(folder, project);
    if (prefix.empty()) return;  // not under the project folder
    prefix += '/';
  }
  ProjectWalk walk;
  walk.files = std::move(out);
  walk_folder(folder, prefix, walk);
  out = std::move(walk.files);
}

ProjectWalk walk_project(const fs::path& project) {
  ProjectWalk walk;
  walk_folder(project, "", walk);
  return walk;
}

Result<IndexStats> reindex_project(SqliteConnection& db, const fs::path& project,
                                   const TextExtractor& extract, const TextEmbedder* embedder,
                                   const PassProgress& progress) {
  if (embedder != nullptr) {
    MVL_TRY(ensure_embed_model(db, embedder->model_id()));
    // Batched files expect the table; a file indexed alone would make it.
    MVL_TRY(ensure_vector_table(db, embedder->dim()));
  }

  IndexStats stats;
  const PassPageCache cache(db);
  const PassSynchronous synchronous(db);
  bool filled_empty_index = false;
  // The walk runs beside the reading of the stored rows.
  StoredSnapshot stored;
  ProjectWalk walk = walk_beside(project, [&] { stored = stored_rows(db); });
  std::size_t walked_stored = 0;  // walked files that had a row
  {
    PassIndexer indexer(db, project, extract, embedder, stats);
    indexer.use_link_listings(walk);
    FilePrefetcher ahead(project, walk.files, extract, stored.rows);
    std::size_t done = 0;
    for (const std::string& rel_path : walk.files) {
      std::optional<FilePrefetcher::Ahead> read = ahead.next();
      const StoredFileRow* row = read ? read->stored : stored_row(stored.rows, rel_path);
      if (row != nullptr) ++walked_stored;
      PreparedFile* prepared = read && read->file ? &*read->file : nullptr;
      MVL_TRY(indexer.index(rel_path, prepared, row));
      if (progress) progress(++done, walk.files.size());
    }
    MVL_TRY(indexer.finish());
    filled_empty_index = indexer.filled_empty_index();
  }
  // What the readers and the writer allocated for the files (bytes, texts,
  // chunks) is freed by now, much of it in the readers' own arenas, which
  // keep it: given back, so that what comes after the pass (the vectors'
  // cells) does not stand on it.
  (void)::malloc_trim(0);

  // Removals commit in batches too; a failing one ends the pass, and what
  // was removed before it stays removed. A pass that filled an empty index
  // has nothing to remove, nor has one that walked every file the index
  // held when it started (the pass itself adds rows of walked files only).
  const bool all_walked = stored.complete && walked_stored == stored.rows.size();
  if (!filled_empty_index && !all_walked) MVL_TRY(remove_vanished(db, walk, stats));

  if (embedder != nullptr) {
    MVL_TRY(ensure_vector_table(db, embedder->dim()));
    MVL_TRY(backfill_embeddings(db, *embedder));
  }
  return stats;
}

}  // namespace mvl
