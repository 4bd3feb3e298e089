#pragma once
// The shared states that the application manages for its whole life, one
// instance each, reached by command bodies, workers and timers through their
// `CommandContext`.
//
//   SyncState        the knowledge sync: syncing flag, time and error of the
//                    last sync; its lock may be held across the whole sync
//   AgentState       running agent terminals by session id
//   TranscriptState  running transcript tails by id
//   HistoryLock      no data: held around each recording of a file version
//                    (the file watcher) and by the bodies that read, restore
//                    or write file history and the journal
//   ingest           the sending end of the index job queue, registered by
//                    setup; absent before (and in a shell without setup)
//
// The records of agent sessions and transcript tails belong to the agent
// runtime; here they are only named. Each state is reached only through its
// own lock; no code holds two of these locks at once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/ingest_queue.h"

namespace mvl {

struct SyncState {
  std::mutex mutex;
  bool syncing = false;
  std::optional<std::int64_t> last_sync_secs;
  std::optional<std::string> last_error;
};

struct AgentSession;    // the agent runtime's record of one terminal
struct TranscriptTail;  // the agent runtime's record of one tail

struct AgentState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions;
};

struct TranscriptState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TranscriptTail>, std::less<>> tails;
};

struct HistoryLock {
  std::mutex mutex;
};

// The managed sending end of `IngestQueue`: a sender locks it for one send.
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

struct ManagedStates {
  SyncState sync;
  AgentState agents;
  TranscriptState transcripts;
  HistoryLock history;

  // Registered once by setup; read without a lock afterwards, since setup
  // runs before the first command and the pointer never changes again.
  std::unique_ptr<ManagedIngestSender> ingest;
};

}  // namespace mvl
