#pragma once
// The lock of the workspace's file history. No data: it is held around each
// recording of a file version (the file watcher) and by the code that reads,
// restores or writes file history and the journal, so a version is never
// read half written. Added to the application's states by the documents
// subsystem (documents/subsystem.h).

#include <filesystem>
#include <functional>
#include <mutex>

namespace mvl {

struct HistoryLock {
  std::mutex mutex;
};

// Records a version of one workspace file; its outcome is ignored. The
// watcher calls it holding `HistoryLock`.
using RecordFileVersion = std::function<void(const std::filesystem::path& workspace_root,
                                             const std::filesystem::path& file)>;

// The hook through which the file watcher (shell/watcher.h) records
// versions: added to the application's states by the documents subsystem.
struct FileVersionRecorder {
  RecordFileVersion record;
};

}  // namespace mvl
