#pragma once
// `IngestQueue`: the unbounded channel of index jobs from the setup step,
// the file watcher and `rebuild_index` to the one index worker, which
// handles them strictly in arrival order.
//
// Many senders, one receiver. A sender is a cheap handle; copies share the
// channel. The channel closes for the receiver when every sender is gone
// (it first hands out the jobs still queued); a send after the receiver has
// gone fails with "sending on a closed channel". `close_queue` ends the
// channel at once from either side, dropping queued jobs: the shut-down
// path of tests and mvl-invoke, never used by the desktop program.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

enum class IngestKind { IndexFile, RemoveFile, Reindex, RefreshMap };

std::string_view ingest_kind_name(IngestKind kind);

struct IngestJob {
  IngestKind kind = IngestKind::Reindex;
  std::filesystem::path workspace_root;  // as configured when the job was made
  std::filesystem::path project_dir;     // whose index the job touches
  std::string file;  // IndexFile, RemoveFile: relative to project_dir, "/" separators

  bool operator==(const IngestJob&) const = default;
};

inline constexpr std::string_view kClosedChannelText = "sending on a closed channel";

struct IngestChannel;

class IngestSender {
 public:
  IngestSender() = default;
  explicit IngestSender(std::shared_ptr<IngestChannel> channel);
  IngestSender(const IngestSender& other);
  IngestSender& operator=(const IngestSender& other);
  IngestSender(IngestSender&& other) noexcept;
  IngestSender& operator=(IngestSender&& other) noexcept;
  ~IngestSender();

  // Appends the job; "sending on a closed channel" when the receiver is gone
  // (or this handle was reset).
  Status send(IngestJob job) const;
  // Drops this handle's share of the channel.
  void reset();
  void close_queue() const;

 private:
  std::shared_ptr<IngestChannel> channel_;
};

class IngestReceiver {
 public:
  IngestReceiver() = default;
  explicit IngestReceiver(std::shared_ptr<IngestChannel> channel);
  IngestReceiver(IngestReceiver&&) noexcept = default;
  IngestReceiver& operator=(IngestReceiver&&) noexcept = default;
  IngestReceiver(const IngestReceiver&) = delete;
  IngestReceiver& operator=(const IngestReceiver&) = delete;
  ~IngestReceiver();

  // The next job, waiting for one; none once the channel is closed.
  std::optional<IngestJob> recv();
  // The next job, waiting at most `timeout`: no job and not `closed` when
  // none came in time; `closed` once the channel is closed (no job then).
  struct Received {
    std::optional<IngestJob> job;
    bool closed = false;
  };
  Received recv_for(std::chrono::milliseconds timeout);
  void close_queue();

 private:
  std::shared_ptr<IngestChannel> channel_;
};

struct IngestQueue {
  IngestSender sender;
  IngestReceiver receiver;
};

IngestQueue make_ingest_queue();

// The managed sending end of `IngestQueue`, added to the application's
// states by the setup step that starts the index worker: a sender locks it
// for one send.
class ManagedIngestSender {
 public:
  explicit ManagedIngestSender(IngestSender sender) : sender_(std::move(sender)) {}
  Status send(IngestJob job) {
    std::lock_guard lock(mutex_);
    return sender_.send(std::move(job));
  }
  // Drops the sending end (the queue closes once every sender is gone).
  void release() {
    std::lock_guard lock(mutex_);
    sender_.reset();
  }
  // Ends the queue at once, dropping queued jobs (shut-down only).
  void close_queue() {
    std::lock_guard lock(mutex_);
    sender_.close_queue();
  }

 private:
  std::mutex mutex_;
  IngestSender sender_;
};

}  // namespace mvl
