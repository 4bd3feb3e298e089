#pragma once
// Memory distillation: the new part of an ended claude session turned into
// one proposed journal entry that waits for the user's review.
//
//   <root>/.mervoline/memory/ledger.json          session id -> MemoryLedgerEntry
//   <root>/.mervoline/memory/pending/<sid>.json   one JournalProposal a session
//
// When a claude session started in one of the program's terminals ends,
// `spawn_memory_distill` starts `distill_session` as a task of its own: the
// transcript past the session's ledger offset is condensed, a read-only
// claude run is asked for one Polish entry (and for friction observations,
// handed to the friction log), and the answer is saved as the session's
// pending proposal; then "memory-proposals-changed" is emitted. Every
// outcome is one log line "[memory] <sid>: <message>". The ledger moves to
// the end of the transcript as read only when a proposal was written or the
// model skipped the session; while a proposal waits, the session is not
// distilled again.
//
// One distillation per session at a time (`MemoryDistillState::in_flight`;
// a second end of the same session meanwhile is dropped). Every ledger
// write re-reads the file under `MemoryDistillState::ledger_mutex`, so the
// sessions' threads keep each other's entries. Session ids that name files
// are always the checked argument, never one read out of a file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "distill/condense.h"
#include "distill/friction_log.h"

namespace mvl {

// How far one session's transcript has been distilled.
struct MemoryLedgerEntry {
  std::uint64_t offset = 0;
  std::uint64_t updated = 0;

  bool operator==(const MemoryLedgerEntry&) const = default;
};

constexpr auto json_record(MemoryLedgerEntry*) {
  using namespace json::fields;
  using R = MemoryLedgerEntry;
  return record("LedgerEntry", required("offset", &R::offset), required("updated", &R::updated));
}

using MemoryLedger = std::map<std::string, MemoryLedgerEntry>;

// The distillation agent's answer; every key optional.
struct DistillReply {
  bool skip = false;
  std::string reason;
  std::string title;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<std::string> artifacts;
  std::string status = "completed";
  std::string body;
  std::vector<FrictionItem> friction;
};

constexpr auto json_record(DistillReply*) {
  using namespace json::fields;
  using R = DistillReply;
  return record("DistillReply", defaulted("skip", &R::skip), defaulted("reason", &R::reason),
                defaulted("title", &R::title), defaulted("topics", &R::topics),
                defaulted("decisions", &R::decisions), defaulted("artifacts", &R::artifacts),
                defaulted("status", &R::status), defaulted("body", &R::body),
                defaulted("friction", &R::friction));
}

// One proposed journal entry of one session.
struct JournalProposal {
  std::string session_id;
  std::optional<std::string> project;
  std::string cwd;
  std::uint64_t created_at = 0;
  std::string date;
  std::string title;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<std::string> artifacts;
  std::string status = "completed";
  std::string body;

  bool operator==(const JournalProposal&) const = default;
};

constexpr auto json_record(JournalProposal*) {
  using namespace json::fields;
  using R = JournalProposal;
  return record("JournalProposal", defaulted("session_id", &R::session_id),
                nullable("project", &R::project), defaulted("cwd", &R::cwd),
                defaulted("created_at", &R::created_at), defaulted("date", &R::date),
                defaulted("title", &R::title), defaulted("topics", &R::topics),
                defaulted("decisions", &R::decisions), defaulted("artifacts", &R::artifacts),
                defaulted("status", &R::status), defaulted("body", &R::body));
}

// The distillation's process-wide state (a registered state).
struct MemoryDistillState {
  std::mutex in_flight_mutex;
  std::set<std::string> in_flight;  // sessions whose distillation runs
  std::mutex ledger_mutex;          // held across each ledger read-modify-write
};

inline constexpr std::size_t kDistillMinUserMessages = 2;
inline constexpr std::size_t kDistillMinChars = 500;

std::string default_project_label();    // "Workspace"
std::string default_proposal_status();  // "completed"
// The last component of the path as text (invalid UTF-8 replaced); empty
// when it has none.
std::string file_name_lossy(const std::filesystem::path& path);
std::filesystem::path memory_distill_dir(const std::filesystem::path& folder);

std::filesystem::path memory_dir(const std::filesystem::path& workspace_root);
std::filesystem::path memory_ledger_path(const std::filesystem::path& workspace_root);
std::filesystem::path pending_proposals_dir(const std::filesystem::path& workspace_root);
std::filesystem::path pending_proposal_path(const std::filesystem::path& workspace_root,
                                            std::string_view session_id);

// Missing, unreadable or invalid: empty.
MemoryLedger load_memory_ledger(const std::filesystem::path& workspace_root);
// Sets the session's entry to {offset, now} (0 before 1970) and writes the
// whole ledger through `.ledger.json.tmp`; the I/O error's text on failure.
Status save_memory_ledger(MemoryDistillState& state, const std::filesystem::path& workspace_root,
                          const std::string& session_id, std::uint64_t offset,
                          std::optional<std::uint64_t> now);

// Writes the proposal (pretty) as the pending file of its `session_id`,
// through `.<sid>.json.tmp`. Callers pass a checked session id.
Status save_pending_proposal(const std::filesystem::path& workspace_root,
                             const JournalProposal& proposal);
// The session's pending proposal; none when missing, not UTF-8 or invalid.
std::optional<JournalProposal> read_pending_proposal(const std::filesystem::path& workspace_root,
                                                     std::string_view session_id);

std::string distill_prompt(std::string_view project_label, const CondensedTranscript& condensed);
// "agent_reply_malformed", the JSON reader's text, or
// "odpowiedź destylacji bez tytułu i treści"; an unknown status reads as
// "completed".
Result<DistillReply> parse_distill_reply(std::string_view reply);

// One distillation (blocks for the claude run). Logs its outcome.
void distill_session(CommandContext& ctx, MemoryDistillState& state, const std::string& session_id,
                     const std::filesystem::path& cwd);

// Starts `distill_session` as a task, unless the id is no session id or
// the session is already being distilled.
void spawn_memory_distill(CommandContext& ctx, const std::string& session_id,
                          const std::filesystem::path& cwd);

}  // namespace mvl
