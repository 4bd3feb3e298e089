/*
 * Follows the transcript of a Claude session and its subagents' transcripts, emitting the lines
 * that appear as events under the tail's id. Each tail has a thread that looks for the transcript,
 * reads what is new through one cursor per file, then pauses until the next pass or a stop.
 * Starting and stopping change the map under its lock, but old threads are joined after unlocking,
 * so a slow pass does not block other tails.
 */
#include "agent/transcript_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "agent/transcripts.h"
#include "app/event_names.h"
#include "os/folders.h"

namespace mvl {

namespace fs = std::filesystem;

// Joins, so it must not run on the tail's own thread; the join also keeps the members alive for as
// long as the loop uses them.
TranscriptTail::~TranscriptTail() {
  request_stop();
  if (thread.joinable()) thread.join();
}

void TranscriptTail::request_stop() {
  {
    std::lock_guard lock(mutex);
    // Stored under the mutex, so the change cannot fall between the loop's test of the flag and
    // its sleep, where the notification would be lost and the full pause waited out.
    stop.store(true);
  }
  wake.notify_all();
}

std::optional<fs::path> transcript_debug_log_path() {
  std::optional<fs::path> data = app_data_dir();
  if (!data) return std::nullopt;
  return *data / "mvl-transcript-debug.log";
}

void transcript_debug_log(std::string_view line) {
  static std::mutex log_mutex;  // one writer at a time keeps the cap exact
  std::optional<fs::path> path = transcript_debug_log_path();
  if (!path) return;
  std::lock_guard lock(log_mutex);
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  const auto size = fs::file_size(*path, ec);
  // A missing file sets `ec` and skips the rotation. The rename replaces an earlier ".old", so at
  // most one older log is kept.
  if (!ec && size >= kDebugLogMaxBytes) {
    fs::path old = *path;
    old += ".old";
    fs::rename(*path, old, ec);
  }
  // Readable and writable by the owner only when created; a symbolic link in the file's place
  // makes the open fail, and the line is dropped.
  const int fd =
      ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

void tail_transcript_loop(CommandContext& ctx, const std::string& tail_id,
                          const std::string& session_id, const fs::path& transcript_root,
                          TranscriptTail& tail) {
  const std::string event = events::agent_transcript(tail_id);
  transcript_debug_log(fmt::format("tail start id={} session_id={} root={}", tail_id, session_id,
                                   transcript_root.string()));
  TailCursor main_cursor;
  std::optional<fs::path> located;
  std::uint64_t emitted = 0;
  std::map<fs::path, TailCursor> sub_cursors;

  while (!tail.stop.load()) {
    // The transcript may not exist yet when the tail starts, so the search repeats each pass until
    // it succeeds; after that the path is kept.
    if (!located) {
      located = find_transcript_in(transcript_root, session_id);
      if (located)
        transcript_debug_log(fmt::format("located id={} -> {}", tail_id, located->string()));
    }
    if (located) {
      Result<std::vector<std::string>> lines = read_new_lines(*located, main_cursor);
      // A failed read is not fatal: this pass emits nothing from the file, and the next one tries
      // again.
      if (lines.ok()) {
        for (const std::string& line : *lines) {
          ctx.events.emit(event, json::Value(line));
          if (++emitted == 1)
            transcript_debug_log(fmt::format("first line emitted id={}", tail_id));
        }
      }
      // For a transcript in /r/p and session "abc" this is /r/p/abc/subagents. It is listed anew
      // each pass, so subagents that start later are picked up.
      const fs::path subagents = located->parent_path() / session_id / "subagents";
      std::error_code ec;
      if (fs::is_directory(subagents, ec)) {
        std::vector<fs::path> files;
        collect_subagent_transcripts(subagents, files, 0);
        for (const fs::path& file : files) {
          // The lookup creates a fresh cursor the first time a file is seen and finds the same one
          // on later passes, so lines are not sent twice.
          Result<std::vector<std::string>> sub = read_new_lines(file, sub_cursors[file]);
          if (!sub.ok()) continue;
          for (const std::string& line : *sub) ctx.events.emit(event, json::Value(line));
        }
      }
    }
    std::unique_lock lock(tail.mutex);
    // Sleeps for the pause, but a stop request ends it early.
    tail.wake.wait_for(lock, kTailPause, [&tail] { return tail.stop.load(); });
  }
  transcript_debug_log(fmt::format("tail stop id={} emitted={} located={}", tail_id, emitted,
                                   located ? "true" : "false"));
}

Status start_transcript_tail_in(CommandContext& ctx, TranscriptState& state,
                                const std::string& tail_id, const std::string& session_id,
                                const fs::path& transcript_root) {
  if (!valid_session_id(session_id)) return Error{kBadSessionId};
  auto tail = std::make_shared<TranscriptTail>(session_id);
  std::shared_ptr<TranscriptTail> replaced;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.tails.find(tail_id);
    // Asking again for the same session keeps the running tail and its cursors, so nothing is
    // emitted a second time.
    if (it != state.tails.end() && it->second->session_id == session_id) return {};
    if (it != state.tails.end()) {
      replaced = std::move(it->second);
      it->second = tail;
    } else {
      state.tails.emplace(tail_id, tail);
    }
    // Started under the lock so that a stop that follows at once finds the
    // thread to join; the thread itself never takes this lock.
    try {
      // The loop gets a plain reference to the tail, valid because the destructor joins the thread
      // first.
      tail->thread = std::thread(tail_transcript_loop, std::ref(ctx), tail_id, session_id,
                                 transcript_root, std::ref(*tail));
    } catch (const std::system_error& e) {
      // The id is then left without a tail: one that was replaced is stopped and joined when
      // `replaced` goes, after the unlock.
      state.tails.erase(tail_id);
      return Error{std::string("thread_failed: ") + e.what()};
    }
  }
  if (replaced) replaced->request_stop();
  replaced.reset();  // joins the old thread, outside the lock
  return {};
}

Status start_transcript_tail(CommandContext& ctx, TranscriptState& state,
                             const std::string& tail_id, const std::string& session_id) {
  MVL_ASSIGN_OR_RETURN(fs::path root, claude_projects_dir());
  return start_transcript_tail_in(ctx, state, tail_id, session_id, root);
}

void stop_transcript_tail(TranscriptState& state, std::string_view tail_id) {
  std::shared_ptr<TranscriptTail> gone;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.tails.find(tail_id);
    if (it == state.tails.end()) return;
    gone = std::move(it->second);
    state.tails.erase(it);
  }
  // `gone` outlives the locked block, so the join in the tail's destructor happens unlocked.
  gone->request_stop();
}

void stop_all_transcript_tails(TranscriptState& state) {
  std::map<std::string, std::shared_ptr<TranscriptTail>, std::less<>> gone;
  {
    std::lock_guard lock(state.mutex);
    gone.swap(state.tails);
  }
  // All are asked to stop before the first join, so the threads wind down together rather than one
  // after another.
  for (auto& [id, tail] : gone) tail->request_stop();
  gone.clear();  // joins, outside the lock
}

}  // namespace mvl
