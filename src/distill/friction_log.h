#pragma once
// The friction log of a workspace and its harvest ledger.
//
//   <root>/.mervoline/friction/log.jsonl     one FrictionEntry a line, only appended
//   <root>/.mervoline/friction/ledger.json   session id -> how far its transcript was read
//
// "signal" entries are harvested from Claude Code transcripts
// (distill/friction_signals.h); "llm" entries are the observations the
// distillation agent reports. The ledger makes every complete transcript
// line harvested once: a harvest reads only past the stored offset and
// consumes only up to the last line feed (a line still being written waits
// for the next harvest). The first harvest of a session fixes its surface
// ("project", "document", "external").
//
// Whoever reads the ledger, appends to the log or writes the ledger holds
// `FrictionLogLock` (one per application, a registered state). Readers of
// the log take no lock: a line written half does not parse and is passed
// over. Functions here are plain and take the lock as an argument; the
// harvest thread of a finished session is `friction_analysis_thread`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "core/limits.h"

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "workspace/linked_roots.h"

namespace mvl {

struct FrictionEntry {
  std::uint64_t ts = 0;
  std::string date;  // local "%Y-%m-%d"
  std::string sid;
  std::string surface;
  std::optional<std::string> project;
  std::string source;  // "signal" or "llm"
  std::string category;
  std::optional<std::string> tool;
  std::string description;
  std::optional<std::string> evidence;

  bool operator==(const FrictionEntry&) const = default;
};

constexpr auto json_record(FrictionEntry*) {
  using namespace json::fields;
  using R = FrictionEntry;
  return record("FrictionEntry", required("ts", &R::ts), required("date", &R::date),
                required("sid", &R::sid), required("surface", &R::surface),
                nullable("project", &R::project), required("source", &R::source),
                required("category", &R::category), nullable("tool", &R::tool),
                required("description", &R::description), nullable("evidence", &R::evidence));
}

struct LedgerEntry {
  std::uint64_t offset = 0;
  std::uint64_t updated = 0;
  std::string surface;

  bool operator==(const LedgerEntry&) const = default;
};

constexpr auto json_record(LedgerEntry*) {
  using namespace json::fields;
  using R = LedgerEntry;
  return record("LedgerEntry", required("offset", &R::offset), required("updated", &R::updated),
                defaulted("surface", &R::surface));
}

using FrictionLedger = std::map<std::string, LedgerEntry>;

// One friction observation of the distillation agent's reply.
struct FrictionItem {
  std::string category;
  std::string description;
};

constexpr auto json_record(FrictionItem*) {
  using namespace json::fields;
  return record("FrictionItem", defaulted("category", &FrictionItem::category),
                defaulted("description", &FrictionItem::description));
}

// How a ledger file looked when it was last read or written.
struct LedgerStamp {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;

  bool operator==(const LedgerStamp&) const = default;
};

// Held for a whole harvest and for every append to the log. Under it lives
// the ledger last read or written, with its workspace and the stamp of its
// file: a harvest reads the file again only when the stamp changed, so a
// scan over many idle sessions does not parse the ledger once per session.
struct FrictionLogLock {
  std::mutex mutex;
  std::filesystem::path cached_root;
  std::optional<LedgerStamp> cached_stamp;  // none: nothing cached
  FrictionLedger cached;
};

std::filesystem::path friction_dir(const std::filesystem::path& workspace_root);
std::filesystem::path friction_log_path(const std::filesystem::path& workspace_root);
std::filesystem::path friction_ledger_path(const std::filesystem::path& workspace_root);

// 8 to 64 characters, each an ASCII hexadecimal digit or "-".
bool looks_like_session_id(std::string_view id);

// An entry stamped `now` (Unix seconds; none before 1970 gives 0 and the
// date of the epoch).
FrictionEntry new_friction_entry(std::optional<std::uint64_t> now, std::string sid,
                                 std::string surface, std::optional<std::string> project,
                                 std::string source, std::string category,
                                 std::optional<std::string> tool, std::string description,
                                 std::optional<std::string> evidence);

// Missing, unreadable or unparsable: empty.
FrictionLedger load_friction_ledger(const std::filesystem::path& workspace_root);
Status save_friction_ledger(const std::filesystem::path& workspace_root,
                            const FrictionLedger& ledger);

// The entries as compact lines in one append (the caller holds the lock).
Status append_friction_log(const std::filesystem::path& workspace_root,
                           const std::vector<FrictionEntry>& entries);

// Harvests the complete lines of the transcript past the session's ledger
// offset (at most kHarvestMaxBytes at a time); the number of new entries
// (0 without new complete lines: the ledger is then untouched), or the I/O
// error's text.
Result<std::size_t> harvest_session_friction(FrictionLogLock& lock,
                                             const std::filesystem::path& workspace_root,
                                             const std::string& session_id,
                                             const std::filesystem::path& transcript,
                                             std::string_view surface,
                                             const std::optional<std::string>& project,
                                             std::optional<std::uint64_t> now);

// Whether the transcript has bytes a harvest would read (its size differs
// from the session's ledger offset); false when its size cannot be read.
bool friction_harvest_pending(FrictionLogLock& lock, const std::filesystem::path& workspace_root,
                              const std::string& session_id,
                              const std::filesystem::path& transcript);

// The "llm" entries of the items: blank descriptions passed over, unknown
// categories "other", descriptions clipped to 500 characters.
std::vector<FrictionEntry> llm_friction_entries(std::optional<std::uint64_t> now,
                                                const std::string& session_id,
                                                std::string_view surface,
                                                const std::optional<std::string>& project,
                                                const std::vector<FrictionItem>& items);
Result<std::size_t> append_llm_friction(FrictionLogLock& lock,
                                        const std::filesystem::path& workspace_root,
                                        const std::string& session_id, std::string_view surface,
                                        const std::optional<std::string>& project,
                                        const std::vector<FrictionItem>& items,
                                        std::optional<std::uint64_t> now);

// The project a working folder belongs to: the nearest `_project.md` folder
// under the root as a "/"-joined relative path, else the top folder under
// the root; none for the root itself or a folder outside it.
std::optional<std::string> project_of_cwd(const std::filesystem::path& workspace_root,
                                          const std::filesystem::path& cwd);
// The linked roots' projects of the folder, else `project_of_cwd` (a list
// of at most one).
std::vector<std::string> project_of_session(const std::filesystem::path& workspace_root,
                                            const std::vector<LinkedRoot>& linked,
                                            const std::filesystem::path& cwd);

// Parsed log lines (unreadable lines passed over), in file order.
std::vector<FrictionEntry> parse_friction_lines(std::string_view text);
// The log's text; empty when missing or unreadable.
std::string read_friction_log(const std::filesystem::path& workspace_root);

// Newest first, at most 500; with `days`, only entries from now - days x
// 86400 on.
inline constexpr std::size_t kFrictionEntriesMax = 500;
std::vector<FrictionEntry> friction_entries(const std::filesystem::path& workspace_root,
                                            std::optional<std::uint64_t> days,
                                            std::optional<std::uint64_t> now);
// Counts over the whole log: every line that is a JSON object counts, also
// one whose values have other types than an entry's (its members count in
// the maps where they are texts); `recent` holds the last 20 such lines,
// oldest first; `topTools` every tool by count, high to low, then by name.
struct FrictionSummary {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> by_category;
  std::map<std::string, std::uint64_t> by_surface;
  std::vector<std::pair<std::string, std::uint64_t>> top_tools;
  std::vector<json::Value> recent;  // the last 20 lines as they are written
};

constexpr auto json_record(FrictionSummary*) {
  using namespace json::fields;
  using R = FrictionSummary;
  return record("FrictionSummary", required("total", &R::total),
                required("byCategory", &R::by_category), required("bySurface", &R::by_surface),
                required("topTools", &R::top_tools), required("recent", &R::recent));
}

FrictionSummary friction_summary(const std::filesystem::path& workspace_root);

// The body of the harvest thread of a finished session (see the header of
// distill/subsystem.cpp for who starts it).
void friction_analysis_thread(CommandContext& ctx, FrictionLogLock& lock,
                              const std::string& session_id, const std::filesystem::path& cwd,
                              const std::string& surface);

// Starts `friction_analysis_thread` as a pool task; nothing for an id that
// does not look like a session id.
void spawn_friction_harvest(CommandContext& ctx, const std::string& session_id,
                            const std::filesystem::path& cwd, std::string_view surface);

}  // namespace mvl
