#pragma once
// What a running Claude Code session works with, as the context panel of an
// agent tab shows it: whether its transcript was found, the team cards that
// the program's own tool server handed it, the workspace's knowledge notes
// it read or found by search, its to-dos and tasks (each marked when the
// project's `TASKS.md` holds it already), the facts that pending digests
// proposed from it and the project's curation settings.
//
// The transcript is read incrementally: `SessionScans` (a registered state,
// agent/subsystem.h) keeps per session the read position, the unfinished
// last line and everything gathered so far, and each call reads only the new
// bytes, at most 4 MiB of them (`catching_up` tells the caller to ask again).
// At most 16 sessions are kept; the least recently used one goes first. A
// session's state is taken out of the map for the duration of a call, so
// the transcript is read and parsed without the map's lock; two calls for
// one session at once each start their own state and the last to finish
// leaves its state behind. A transcript that got shorter is read again from
// its start with everything gathered dropped.
//
// Only tool calls and their results are read. A line is parsed only when it
// holds the quoted JSON text "tool_use" or "tool_result"; lines of side
// chains and meta lines are passed over. What the tool results may fill is
// bounded (see the limits below), so neither memory nor time grows with the
// transcript. Knowledge notes (16 KiB of each) and the project's TASKS.md are
// read again only when their size, times or inode changed since the
// session's last call.
//
// The facts proposed by the knowledge digest and the curation switch belong
// to curation, which sits above this module: the caller hands them in as a
// `SessionCuration`. Plain functions but for the scan state; any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/transcripts.h"
#include "core/json.h"
#include "core/json_record.h"
#include "workspace/tasks.h"

namespace mvl {

// ---------------------------------------------------------------------------
// The answer

// A team card that a result of the program's own tool server named.
struct OrgCard {
  std::optional<std::string> id;  // its knowledge id (see `collect_card_refs`)
  std::string title;
  bool current = false;
  std::string tool;  // the tool whose result first named it, without the server prefix

  bool operator==(const OrgCard&) const = default;
};
constexpr auto json_record(OrgCard*) {
  using R = OrgCard;
  using namespace json::fields;
  return record("OrgCard", nullable("id", &R::id), required("title", &R::title),
                required("current", &R::current), required("tool", &R::tool));
}

// A knowledge note of the workspace that the session read or found.
struct SessionKnowledge {
  std::string rel_path;  // relative to the session's base folder, "/" separated
  std::string title;
  std::optional<std::string> author;
  std::string via;  // "read" or "search"

  bool operator==(const SessionKnowledge&) const = default;
};
constexpr auto json_record(SessionKnowledge*) {
  using R = SessionKnowledge;
  using namespace json::fields;
  return record("SessionKnowledge", required("rel_path", &R::rel_path),
                required("title", &R::title), nullable("author", &R::author),
                required("via", &R::via));
}

// A fact that a pending knowledge digest proposed from this session.
struct FactCandidate {
  std::string review_id;  // the digest proposal that holds it
  std::string key;        // the fact's key within that proposal
  std::string statement;
  std::string quote;
  std::optional<std::string> decision;  // none while undecided
  std::optional<double> score;          // finite or none

  bool operator==(const FactCandidate&) const = default;
};
constexpr auto json_record(FactCandidate*) {
  using R = FactCandidate;
  using namespace json::fields;
  return record("FactCandidate", required("review_id", &R::review_id), required("key", &R::key),
                required("statement", &R::statement), required("quote", &R::quote),
                nullable("decision", &R::decision), nullable("score", &R::score));
}

// An open to-do or task of the session.
struct SessionTask {
  std::string text;
  std::string status;     // as the agent wrote it; "pending" for a new one
  bool in_tasks = false;  // the project's board holds the same task

  bool operator==(const SessionTask&) const = default;
};
constexpr auto json_record(SessionTask*) {
  using R = SessionTask;
  using namespace json::fields;
  return record("SessionTask", required("text", &R::text), required("status", &R::status),
                required("in_tasks", &R::in_tasks));
}

inline constexpr std::uint32_t kDigestHour = 18;

struct SessionContext {
  bool located = false;      // the transcript was found (now or earlier)
  bool catching_up = false;  // unread bytes remain after this call's read
  std::vector<OrgCard> org_cards;
  std::vector<SessionKnowledge> knowledge;
  std::vector<FactCandidate> candidates;
  bool curation_on = false;
  std::uint32_t digest_hour = kDigestHour;
  std::optional<std::uint64_t> digest_every_hours;  // none for the daily run
  std::vector<SessionTask> tasks;
  bool tasks_file = false;  // the project has a readable TASKS.md

  bool operator==(const SessionContext&) const = default;
};
constexpr auto json_record(SessionContext*) {
  using R = SessionContext;
  using namespace json::fields;
  return record("SessionContext", required("located", &R::located),
                required("catching_up", &R::catching_up), required("org_cards", &R::org_cards),
                required("knowledge", &R::knowledge), required("candidates", &R::candidates),
                required("curation_on", &R::curation_on), required("digest_hour", &R::digest_hour),
                nullable("digest_every_hours", &R::digest_every_hours),
                required("tasks", &R::tasks), required("tasks_file", &R::tasks_file));
}

// ---------------------------------------------------------------------------
// The scan state kept between calls

inline constexpr std::size_t kMaxSessionIdBytes = 128;
inline constexpr std::uint64_t kScanBytesPerCall = 4u << 20;
inline constexpr std::size_t kMaxPendingLineBytes = 16u << 20;
inline constexpr std::size_t kMaxScannedSessions = 16;
inline constexpr std::size_t kMaxOpenToolUses = 500;
inline constexpr std::size_t kMaxTodos = 200;
inline constexpr std::size_t kMaxAgentTasks = 200;
inline constexpr std::size_t kMaxCardRefs = 60;
inline constexpr std::size_t kMaxKnowledgeRefs = 60;
inline constexpr std::size_t kMaxResultArrayItems = 100;
inline constexpr int kMaxResultLevel = 3;
inline constexpr std::size_t kMaxKnowledgeIdChars = 80;
inline constexpr std::uint64_t kCandidateMaxAgeSecs = 1'209'600;  // 14 days
inline constexpr double kMinKwelConfidence = 0.7;

// The name prefix of the tools of the program's own tool server.
inline constexpr std::string_view kServerToolPrefix = "mcp__mervoline__";

struct SessionCardRef {
  std::string key;  // the card's id as the result gave it; merges repeats
  std::string title;
  std::string tool;
  std::optional<std::string> id;
  bool current = false;

  bool operator==(const SessionCardRef&) const = default;
};

struct SessionKnowledgeRef {
  std::string path;  // exactly as the transcript gave it
  std::string via;   // "read" or "search"

  bool operator==(const SessionKnowledgeRef&) const = default;
};

// A task the agent created with its TaskCreate tool.
struct AgentTask {
  std::string id;
  std::string subject;
  std::string status;

  bool operator==(const AgentTask&) const = default;
};

// What a tool call that still waits for its result means here.
struct PendingTool {
  enum class Kind { server_tool, search_command, create_task };
  Kind kind = Kind::server_tool;
  std::string text;  // the server tool's name, or the task's trimmed subject

  bool operator==(const PendingTool&) const = default;
};

// How a file looked when it was read: a file whose stamp is unchanged is
// taken as unchanged and not read again, unless it had changed within the
// two seconds before that read (file times are coarse: a second change in
// the same tick would keep the stamp), which `settled` tells.
struct ReadStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool settled = false;

  bool operator==(const ReadStamp&) const = default;
};

// What the head of a knowledge note gave when last read.
struct NoteHead {
  ReadStamp stamp;
  std::string title;
  std::optional<std::string> author;
};

// The project's TASKS.md as last read: the normalised task texts, or that
// it could not be read.
struct BoardRead {
  std::filesystem::path file;
  std::optional<ReadStamp> stamp;  // none: nothing kept
  bool readable = false;
  std::set<std::string> texts;
};

struct SessionScan {
  std::filesystem::path path;
  std::uint64_t offset = 0;      // transcript bytes consumed
  std::string pending;           // an unfinished last line
  bool skip_to_newline = false;  // drop new bytes up to the next line feed
  std::vector<SessionCardRef> card_refs;
  std::vector<SessionKnowledgeRef> knowledge_refs;
  std::vector<TodoEntry> todos;  // the latest TodoWrite list
  std::vector<AgentTask> tasks;
  std::unordered_map<std::string, PendingTool> pending_tools;  // by tool-use id
  std::uint64_t last_used = 0;
  // The files the last answer read, kept with their stamps so that a call
  // with nothing new only looks at them: the heads of the knowledge notes
  // (by path and relative path; only those of the last answer) and TASKS.md.
  std::map<std::string, NoteHead, std::less<>> note_heads;
  BoardRead board;
};

// The scan states by session id. Added by the agent runtime.
struct SessionScans {
  std::mutex mutex;
  std::map<std::string, SessionScan, std::less<>> scans;
  std::atomic<std::uint64_t> stamps{0};
};

// ---------------------------------------------------------------------------
// Operations

// 1 to 128 bytes that `valid_session_id` accepts.
bool valid_context_session_id(std::string_view session_id);

// The project folder of `folder`: the folder must be the root or lie inside
// it, be an existing directory, and the nearest folder at or above it (not
// above the root) must hold a regular `_project.md`. None otherwise.
std::optional<std::filesystem::path> project_for_cwd(const std::filesystem::path& root,
                                                     const std::filesystem::path& folder);

// The comparison form of a task text: white space runs made one space and
// trimmed, every trailing "." removed, lower-cased (full Unicode mapping).
std::string normalize_task_text(std::string_view text);

// A Markdown note of a `knowledge` folder ("\" read as "/"), never one of
// the mirrored team knowledge under `.mervoline`.
bool is_knowledge_path(std::string_view path);

// The folder a session's relative paths are read against and its project:
// the cwd when it is an existing directory at or inside the root, else the
// root when it is an existing directory, else none.
struct SessionPlace {
  std::optional<std::filesystem::path> base;
  std::optional<std::filesystem::path> project;
};
SessionPlace session_place(const std::filesystem::path& root,
                           const std::optional<std::string>& cwd);

// Applies one transcript line (without its line end) to the state.
void process_transcript_line(SessionScan& scan, std::string_view line);

// Collects the team cards of a result of the server tool `tool` into
// `refs` (see the header of session_context.cpp for the shapes).
void collect_card_refs(const json::Value& value, std::string_view tool, bool default_current,
                       int level, std::vector<SessionCardRef>& refs);

// Reads the bytes of the state's transcript that are new since its offset
// (at most 4 MiB) and applies its complete lines. Answers `catching_up`:
// whether the transcript still holds unread bytes. An open, size, seek or
// read failure reads nothing and answers false.
bool scan_new_transcript_bytes(SessionScan& scan);

// The normalised text of every task of every column of the board.
std::set<std::string> board_task_text_set(const std::vector<TaskColumn>& board);

// One `SessionTask` per to-do, `in_tasks` when its normalised text is in
// the set.
std::vector<SessionTask> session_task_views(const std::vector<TodoEntry>& todos,
                                            const std::set<std::string>& board_texts);

// What curation contributes: its switch for the session's project and the
// facts pending digests proposed from the session.
struct SessionCuration {
  bool curation_on = false;
  std::vector<FactCandidate> candidates;
};

struct SessionContextInput {
  std::string session_id;                 // checked by the caller
  std::filesystem::path transcript_root;  // <profile>/.claude/projects
  SessionPlace place;
  std::uint64_t digest_interval_hours = 24;
  SessionCuration curation;
};

// One answer of the context panel; "bad_session_id" for an id that
// `valid_context_session_id` refuses, before anything is read.
Result<SessionContext> session_context(SessionScans& scans, const SessionContextInput& input);

}  // namespace mvl
