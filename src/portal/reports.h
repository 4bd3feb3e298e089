#pragma once
// Project lead, report recipients, weekly reports and assessments on the
// portal's desktop API, and the process's one `PortalInboxCache`: the two
// inbox counters only the portal knows (shared projects whose weekly report
// waits to be sent by the user; open decision requests addressed to the
// user), filled from answers the user fetched anyway.
//
// The helpers here are shared by the decision requests (portal/decisions.h)
// and the project views: `cloud_id_text` guards every id put into a path or
// a query ("invalid_input" below 1, nothing sent), and the body checks'
// text rules (`is_action_id`, `trimmed_text_len`).
//
// The cache is a registered state (register_portal_subsystem). Its lock is
// taken only around one update or one read, never across a request; the
// identity and the configuration are read before it is taken, and
// "inbox-counts-changed" is emitted after it is released.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/context.h"
#include "core/json.h"
#include "core/result.h"

namespace mvl {

// "invalid_input".
std::string invalid_input_error();

// The decimal digits of `id` when it is 1 or more; else "invalid_input".
Result<std::string> cloud_id_text(std::int64_t id);

// 8 to 64 characters, each an ASCII letter or digit, '-' or '_'.
bool is_action_id(std::string_view text);

// Whether `value` is a string, and its length in Unicode scalar values
// once Unicode white space is trimmed from both ends.
std::pair<bool, std::size_t> trimmed_text_len(const json::Value& value);

// The report's lead is `user_id`, this week is a "draft", it may be sent
// and it has at least one recipient.
bool report_awaits_sending(const json::Value& report, std::int64_t user_id);

// The front end's assessment body: ok, or "invalid_input".
Status assessment_action_body(const json::Value& body);

// Whose counters the cache holds: the signed-in user and the selected team.
struct InboxKey {
  std::int64_t user_id = 0;
  std::optional<std::int64_t> team_id;
  bool operator==(const InboxKey&) const = default;
};

struct PortalCounts {
  std::uint64_t pending_reports = 0;
  std::uint64_t open_decisions = 0;
  bool operator==(const PortalCounts&) const = default;
};

class PortalInboxCache {
 public:
  // Inserts (awaiting) or removes the cloud id; whether the set changed. A
  // write under another key first resets the cache.
  bool set_report_pending(const InboxKey& key, std::int64_t cloud_id, bool awaiting);
  // Stores the open count; the count stored before (0 after a reset).
  std::uint64_t set_open_decisions(const InboxKey& key, std::uint64_t count);
  // (0, 0) without a key or under another key. Pending reports count only
  // ids that are the cloud id of an active project of `workspace_root`.
  PortalCounts pending_counts(const std::optional<InboxKey>& key,
                              const std::filesystem::path& workspace_root) const;

 private:
  void reset_for(const InboxKey& key);

  mutable std::mutex mutex_;
  std::optional<InboxKey> key_;
  std::set<std::int64_t> pending_;
  std::uint64_t open_decisions_ = 0;
};

// The key of the moment: the cached identity's id and the selected team;
// none without a cached identity.
std::optional<InboxKey> current_inbox_key(CommandContext& ctx);

// The two counts the portal last gave for the key of the moment: (0, 0)
// without a cached identity, without the registered cache, or when the cache
// was filled for another user or team. Never asks the portal.
PortalCounts cached_portal_inbox_counts(CommandContext& ctx,
                                        const std::filesystem::path& workspace_root);

// After a report request (`outcome` its answer or error): the project is
// pending exactly when the request succeeded and the report awaits the
// user; emits "inbox-counts-changed" when the set changed.
void note_project_report_state(CommandContext& ctx, std::int64_t cloud_id,
                               const Result<json::Value>& outcome);

// The requests themselves, through desktop_call.
Result<json::Value> project_lead(CommandContext& ctx, std::int64_t cloud_id);
Result<json::Value> set_project_lead(CommandContext& ctx, std::int64_t cloud_id,
                                     std::int64_t pm_user_id);
Result<json::Value> report_recipients(CommandContext& ctx);
Result<json::Value> set_report_recipient(CommandContext& ctx, std::int64_t group_id,
                                         std::optional<std::int64_t> user_id);
Result<json::Value> project_report(CommandContext& ctx, std::int64_t cloud_id);
Result<json::Value> assessment_action(CommandContext& ctx, std::int64_t cloud_id,
                                      const json::Value& body);

}  // namespace mvl
