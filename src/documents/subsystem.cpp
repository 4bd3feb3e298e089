/*
 * Adds the locks, the comment counter and the file-version recorder that the documents code shares
 * to the application's registry of states.
 */
#include "documents/subsystem.h"

#include "app/clock.h"
#include "documents/activity.h"
#include "documents/comments.h"
#include "documents/history.h"
#include "documents/history_lock.h"
#include "documents/project_lock.h"

namespace mvl {

void register_documents_subsystem(AppRegistry& registry) {
  registry.states.emplace<HistoryLock>();
  registry.states.emplace<ActivityLock>();
  registry.states.emplace<CommentCounter>();
  registry.states.emplace<ProjectLocks>();
  // The clock is read inside the lambda, so each version gets the time of its own call; the
  // recording's result is dropped.
  registry.states.emplace<FileVersionRecorder>(
      FileVersionRecorder{[](const std::filesystem::path& root, const std::filesystem::path& file) {
        (void)record_file_version(root, file, SystemClock{}.unix_secs());
      }});
}

}  // namespace mvl
