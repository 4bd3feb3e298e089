#pragma once
// Following Claude Code transcripts live: one tail per agent tab, each on a
// thread of its own, pushing every complete new line of the session's
// transcript and of its subagents' transcripts to the front end as the
// event "agent-transcript:<tab id>" (payload: the raw line as a JSON text).
//
// A tail first searches for the transcript (every 200 ms, the whole
// transcript root), then follows the path it found, reading only what was
// appended since its last pass. The first sight of a file emits it whole, so
// a tail opened on a running session replays it. A half-written last line
// waits for its line feed; a file that got shorter is read again from its
// start.
//
// `TranscriptState` (agent/states.h) holds the running tails by tab id. A
// tail's thread belongs to its `TranscriptTail`: releasing the tail raises
// its stop flag, wakes the pause and joins the thread (at most the current
// pass), so no tail outlives the application. Callers take tails out of the
// map under the lock and release them after unlocking.
//
// The tail's own notes go to the transcript debug log: the file
// "mvl-transcript-debug.log" in the application's data folder, one line per
// entry, started afresh (the previous one kept as ".old") past 1 MiB.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "agent/states.h"
#include "app/context.h"
#include "core/result.h"

namespace mvl {

inline constexpr std::chrono::milliseconds kTailPause{200};
inline constexpr std::uint64_t kDebugLogMaxBytes = std::uint64_t{1} << 20;

struct TranscriptTail {
  std::string session_id;
  std::atomic<bool> stop{false};
  std::mutex mutex;              // guards the pause only
  std::condition_variable wake;  // ends the pause when stop is raised
  std::thread thread;

  explicit TranscriptTail(std::string id) : session_id(std::move(id)) {}
  TranscriptTail(const TranscriptTail&) = delete;
  TranscriptTail& operator=(const TranscriptTail&) = delete;
  ~TranscriptTail();

  // Raises the stop flag and wakes the thread; it ends after its current pass.
  void request_stop();
};

// Follows the session's transcript until `tail.stop` is raised (see above).
// Emits through `ctx.events`. Runs on the tail's thread.
void tail_transcript_loop(CommandContext& ctx, const std::string& tail_id,
                          const std::string& session_id,
                          const std::filesystem::path& transcript_root, TranscriptTail& tail);

// Starts a tail for tab `tail_id` on the session; nothing when that tab
// already follows that session. A tab that followed another session has its
// old tail stopped. Errors: "bad_session_id", "home_missing",
// "thread_failed: <text>".
Status start_transcript_tail(CommandContext& ctx, TranscriptState& state,
                             const std::string& tail_id, const std::string& session_id);
// The same on a given transcript root.
Status start_transcript_tail_in(CommandContext& ctx, TranscriptState& state,
                                const std::string& tail_id, const std::string& session_id,
                                const std::filesystem::path& transcript_root);

// Stops and removes the tail of `tail_id`; an unknown id changes nothing.
void stop_transcript_tail(TranscriptState& state, std::string_view tail_id);

// Stops every tail and waits for their threads (application shutdown).
void stop_all_transcript_tails(TranscriptState& state);

// The transcript debug log's path, or nothing without a data folder.
std::optional<std::filesystem::path> transcript_debug_log_path();
// Appends one line to the debug log; every failure is ignored.
void transcript_debug_log(std::string_view line);

}  // namespace mvl
