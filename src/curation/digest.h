#pragma once
// The digest of one project: the agent sessions waiting in the project's
// digest pool become one pending knowledge digest of the day.
//
// `digest_project` reads what each pooled session added to its transcript
// since the last digest (from the session's ledger offset, complete lines
// only), condenses it, shortens the combined text to 60,000 bytes when
// needed, optionally lets the judgement service leave out sessions that are
// not worth a summary, asks the curator (a one-shot read-only claude run in
// the given working folder) for a journal entry, status suggestions and
// facts, and stores the answer as `pending-digest/<id>.json`, merged with a
// proposal of the same UTC day. It then moves the sessions' ledger offsets
// past what was digested (the end of each transcript's last complete line)
// and empties the pool. With too little material (under 500 characters or
// 2 user messages) it proposes nothing and only does that bookkeeping,
// leaving sessions still being written (modified in the last 600 s) in the
// pool.
//
// Transcripts: a transcript rewritten shorter than its offset is read again
// from its start; bytes that are not UTF-8 are read as U+FFFD, so one bad
// byte never holds a session back; a read position inside a character
// moves to the next character; at most 256 MiB are read a time.
//
// Who calls it: the digest pass of the scheduler, once per due project, on
// the pass's thread (never two at once for one workspace). The pending file's
// read-merge-write, the ledger moves and the pool removal are done under
// the review lock (curation/review.h), like every writer of pending files.
//
// Errors (nothing is written on any of them; the caller records them):
//   "claude_not_found"              no installed runtime and no claude on PATH
//                                   (agent flag set)
//   the run's error texts           agent/claude_once.h (agent flag set)
//   "digest JSON: <message>"        the reply is not the digest object
//   the I/O error's text            the pending file cannot be written
//   "path contains invalid UTF-8 characters"  a pool entry left in the pool
//                                   names a transcript path that is not text

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/result.h"
#include "curation/kwel_screening.h"
#include "curation/proposal_records.h"

namespace mvl {

inline constexpr std::size_t kDigestShortenAboveBytes = 60000;
inline constexpr std::size_t kDigestMinChars = 500;
inline constexpr std::size_t kDigestMinUserMessages = 2;
inline constexpr std::size_t kDigestKeptUndecidedFacts = 8;
inline constexpr std::uint64_t kDigestReadMaxBytes = std::uint64_t{256} << 20;

// Raised while a curator run is in progress (the shell's background status
// shows the digest as under way); a registered state.
struct CuratorAgentFlag {
  std::atomic<bool> running{false};
};

// `<data folder>/curation-digest`, created (mode 0700) when missing; where
// the data folder is unknown or cannot be written, a private temporary
// folder (mode 0700). The curator runs in it and finds nothing there.
Result<std::filesystem::path> curation_digest_work_dir();

// One project's digest. `agent_failed` is the caller's flag, false on entry,
// set when the failure lies with the curator agent itself. `screening` is
// given when judgement screening is on for this pass. True: a proposal was
// written; false: nothing proposed.
Result<bool> digest_project(CommandContext& ctx, const std::filesystem::path& workspace,
                            std::string_view project, bool& agent_failed,
                            const std::filesystem::path& work_dir, const JudgeContext* screening);

// ---------------------------------------------------------------------------
// The steps, on their own.

// One session's new material.
struct SessionMaterial {
  std::string sid;
  std::string text;  // condensed
  std::size_t user_messages = 0;
};

// The complete lines of a transcript past `offset` (lossy UTF-8, carriage
// returns dropped) and the position just past its last line feed; none when
// there is no complete new line or the file cannot be read. A file shorter
// than `offset` is read from 0.
struct TranscriptPart {
  std::vector<std::string> lines;
  std::uint64_t end = 0;
};
std::optional<TranscriptPart> read_transcript_part(const std::filesystem::path& transcript,
                                                   std::uint64_t offset);

// Appends "--- sesja <sid> ---\n<text>\n" for each session.
void push_session_excerpts(const std::vector<SessionMaterial>& sessions, std::string& out);

// The combined text shortened to `budget` bytes: chosen chunks under their
// session headings, then the card lines the sessions read. None when no
// chunk is chosen.
std::optional<std::string> digest_session_excerpts(std::string_view combined, std::string_view base,
                                                   std::size_t budget);

// The card lines "S: [<id>] <text>" of a text: id to trimmed text, a later
// line replacing an earlier one.
std::map<std::string, std::string> parse_s_lines(std::string_view text);
// The cards of the ids present in the map, in the order of the ids.
std::vector<SphereCard> lookup_s_texts(const std::vector<std::string>& ids,
                                       const std::map<std::string, std::string>& cards);

// The pool file's compact JSON text.
Result<std::string> pool_entries_to_json(const std::vector<PoolEntry>& pool);

// The day's proposal of a project: id "<project, '/' as '_'>-d<day>".
std::string digest_proposal_id(std::string_view project, std::uint64_t now);

// A new reply merged into the day's existing proposal (decisions kept; a
// decided journal replaced by a new one is undecided again; facts already
// there dropped; undecided facts short-lived last, by importance, cut to 8;
// suggestions appended).
void merge_digest_reply(DigestProposal& existing, DigestReply reply);

// Fills the distill subsystem's `DigestPoolHook`: a recent session (modified
// within 48 hours, not in the future) whose transcript is longer than its
// ledger offset is pooled for each of its projects with curation on.
void pool_session_for_digest(const std::filesystem::path& workspace,
                             const std::vector<std::string>& projects, const std::string& sid,
                             const std::filesystem::path& transcript);

}  // namespace mvl
