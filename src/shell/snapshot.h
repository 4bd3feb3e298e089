#pragma once
// `WorkspaceSnapshot`: the files of the workspace at one moment, each by its
// path relative to the workspace root ("/" separators) with its size and
// modification time. The watcher builds one per cycle and looks every file
// up in the previous cycle's, so the layout is made for one cheap insert and
// one cheap lookup per file, without an allocation per file:
//
//   - all paths lie end to end in one character buffer;
//   - the entries (where a path lies in that buffer, and its stamp) sit in
//     one array, in the order the paths were first added;
//   - an open-addressing index (linear probing, at most three quarters
//     full) leads from a path's hash to its entry.
//
// A walk adds its files through an `Appender`, which fills the two arrays
// and places the new entries in the index only when it is done: between
// two system calls the index has gone cold in the cache, so one pass at the
// end is much cheaper than a probe per file.
//
// Iterating yields {path, stamp} in the order of adding; `path` is a view
// into the snapshot, valid until the snapshot is next changed. A plain
// value: copies are independent; not for concurrent writers.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole Unix seconds; 0 before 1970

  bool operator==(const FileStamp&) const = default;
};

class WorkspaceSnapshot {
  struct Record {
    std::size_t offset = 0;  // of the path in `paths_`
    std::size_t length = 0;
    FileStamp stamp;
  };

 public:
  struct Entry {
    std::string_view path;
    FileStamp stamp;
  };

  class Iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Entry operator*() const {
      return {std::string_view(paths_->data() + record_->offset, record_->length), record_->stamp};
    }
    Iterator& operator++() {
      ++record_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++record_;
      return before;
    }
    bool operator==(const Iterator& other) const { return record_ == other.record_; }

   private:
    friend class WorkspaceSnapshot;
    Iterator(const std::string* paths, const Record* record) : paths_(paths), record_(record) {}
    const std::string* paths_ = nullptr;
    const Record* record_ = nullptr;
  };

  // Adds paths in bulk, each as `insert_or_assign` would; the new entries
  // reach the index when the appender goes out of scope. Until then the
  // snapshot must not be used other than through the appender.
  class Appender {
   public:
    explicit Appender(WorkspaceSnapshot& snapshot) : snapshot_(snapshot), first_(snapshot.size()) {}
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    ~Appender() { snapshot_.index_from(first_); }

    void add(std::string_view path, FileStamp stamp) { snapshot_.append(path, stamp); }

   private:
    WorkspaceSnapshot& snapshot_;
    std::size_t first_;  // the first entry not yet in the index
  };

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // The length of all paths together, for `reserve`.
  std::size_t path_bytes() const { return paths_.size(); }

  // Room for `files` entries whose paths come to `path_bytes` characters:
  // filling the snapshot up to there allocates nothing.
  void reserve(std::size_t files, std::size_t path_bytes = 0);
  // Drops every entry but keeps the buffers, for a snapshot to be filled
  // again without allocating.
  void clear();

  // Adds `path`, or gives it `stamp` when it is already there (it keeps its
  // place in the order). True when the path was new.
  bool insert_or_assign(std::string_view path, FileStamp stamp);
  // Adds `path` unless it is already there, in which case its stamp stays.
  // True when the path was new.
  bool insert(std::string_view path, FileStamp stamp);

  // The stamp of `path`; none when the snapshot does not hold it.
  std::optional<FileStamp> find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path).has_value(); }

  Iterator begin() const { return {&paths_, records_.data()}; }
  Iterator end() const { return {&paths_, records_.data() + records_.size()}; }

 private:
  // One place of the index: the low 32 bits of a path's hash and the number
  // of its record, or `kFree`.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t record = kFree;
  };
  static constexpr std::uint32_t kFree = UINT32_MAX;

  static std::uint32_t hash_of(std::string_view path);
  std::string_view path_of(const Record& record) const {
    return std::string_view(paths_.data() + record.offset, record.length);
  }
  // The slot that holds `path`, or the free slot where it would go. The
  // index must have at least one slot.
  std::size_t slot_of(std::string_view path, std::uint32_t hash) const;
  // Sizes the index for `records` entries (a power of two, at most three
  // quarters full) and places the indexed records again.
  void grow_index(std::size_t records);
  // Adds a record without placing it in the index, which is sized for it;
  // returns its number.
  std::uint32_t append(std::string_view path, FileStamp stamp);
  // Places records `first`.. in the index. A path met a second time gives
  // its stamp to the first entry and is dropped. Allocates nothing.
  void index_from(std::size_t first) noexcept;

  std::string paths_;
  std::vector<Record> records_;
  std::vector<Slot> slots_;  // empty, or a power of two in size
};

static_assert(std::input_iterator<WorkspaceSnapshot::Iterator>);

}  // namespace mvl
