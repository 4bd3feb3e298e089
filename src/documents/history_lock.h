#pragma once
// The lock of the workspace's file history. No data: it is held around each
// recording of a file version (the file watcher) and by the code that reads,
// restores or writes file history and the journal, so a version is never
// read half written. Added to the application's states by the documents
// subsystem (documents/subsystem.h).

#include <mutex>

namespace mvl {

struct HistoryLock {
  std::mutex mutex;
};

}  // namespace mvl
