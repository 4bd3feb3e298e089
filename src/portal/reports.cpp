/*
 * Checks and sends requests about project leads, report recipients, weekly reports and
 * assessments, and keeps the inbox counters that come from their answers. Ids and bodies are
 * checked first, so input that fails ends in "invalid_input" before desktop_call runs. A project
 * report's outcome goes through note_project_report_state into PortalInboxCache, which emits an
 * event when the pending set changes. The cache belongs to one user and team at a time: a write
 * under another key empties it, and a read under another key gives zeros.
 */
#include "portal/reports.h"

#include <fmt/format.h>

#include "app/event_names.h"
#include "portal/api_client.h"
#include "portal/identity.h"
#include "workspace/documents.h"
#include "workspace/project_front_matter.h"

namespace mvl {

namespace {

// One code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass for ASCII in
  // the comparisons below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0   ? lead
                : extra == 1 ? (lead & 0x1F)
                : extra == 2 ? (lead & 0x0F)
                             : (lead & 0x07);
  ++i;
  // Each continuation byte adds six bits. For C3 A9 the lead gives 3, then (3 << 6) | 0x29 is
  // 0xE9. The size test keeps a sequence cut off at the end from reading past the text.
  for (; extra > 0 && i < text.size(); --extra, ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

// Takes decoded code points, not bytes: the byte 0xA0 is also the second half of U+00E0 (C3 A0),
// which must not be trimmed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

using json::member;

bool absent_or_null(const json::Value* value) { return value == nullptr || value->is_null(); }

bool is_one_of(const json::Value* value, std::initializer_list<std::string_view> words) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// "2025-W07" passes: "-W" is found at 4, four digits stand before it, and "07" gives 7. Finding
// "-W" at 4 also guarantees at least six characters, so the digit loop and substr(6) stay in
// range.
bool is_week_text(std::string_view week) {
  const std::size_t at = week.find("-W");
  if (at != 4) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (week[k] < '0' || week[k] > '9') return false;
  }
  const std::string_view number = week.substr(6);
  if (number.size() != 2) return false;
  const char first = number[0];
  const char second = number[1];
  if (second < '0' || second > '9') return false;
  int value = 0;
  // A plus sign may stand in for the tens digit: "+7" reads as 7, while "+0" gives 0 and fails the
  // range test.
  if (first == '+') {
    value = second - '0';
  } else if (first >= '0' && first <= '9') {
    value = (first - '0') * 10 + (second - '0');
  } else {
    return false;
  }
  return value >= 1 && value <= 53;
}

// `least` must not be negative, because the cast to unsigned would turn it into a huge bound.
// Fractional numbers such as 1.0 are refused, since they are not stored as integers.
bool is_integer_at_least(const json::Value* value, std::int64_t least) {
  if (value == nullptr) return false;
  // Unsigned values are tested first: is_number_integer is also true for them, and reading one
  // above INT64_MAX as signed would make it negative.
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>() >= static_cast<std::uint64_t>(least);
  }
  return value->is_number_integer() && value->get<std::int64_t>() >= least;
}

Error invalid() { return Error{invalid_input_error()}; }

}  // namespace

std::string invalid_input_error() { return "invalid_input"; }

// The result holds digits only, so callers can put it into a path without escaping.
Result<std::string> cloud_id_text(std::int64_t id) {
  if (id < 1) return invalid();
  return std::to_string(id);
}

bool is_action_id(std::string_view text) {
  // Counts bytes, which equals characters here because the loop lets only ASCII through.
  if (text.size() < 8 || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Decodes the whole text before trimming, so that both ends move by code points and not by bytes.
// Two spaces, U+00E9 and one space are five bytes but four points, and the length is 1. A string
// of white space alone gives {true, 0}, which callers must tell apart from {false, 0} for a value
// that is no string.
std::pair<bool, std::size_t> trimmed_text_len(const json::Value& value) {
  if (!value.is_string()) return {false, 0};
  const std::string& text = value.get_ref<const std::string&>();
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) points.push_back(next_code_point(text, i));
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && is_white_space(points[begin])) ++begin;
  while (end > begin && is_white_space(points[end - 1])) --end;
  return {true, end - begin};
}

bool report_awaits_sending(const json::Value& report, std::int64_t user_id) {
  // Looks a nested value up without throwing: a missing step anywhere on the path gives null,
  // which each check below takes as "not awaiting".
  const auto at = [&](const char* pointer) -> const json::Value* {
    const json::Value::json_pointer p(pointer);
    return report.contains(p) ? &report.at(p) : nullptr;
  };
  const json::Value* pm = at("/lead/pm/userId");
  if (pm == nullptr) return false;
  if (pm->is_number_unsigned()) {
    const auto value = pm->get<std::uint64_t>();
    // The range test comes before the cast, since a value above INT64_MAX would wrap: 2^64 - 1
    // would become -1 and could equal a negative user_id.
    if (value > static_cast<std::uint64_t>(INT64_MAX) ||
        static_cast<std::int64_t>(value) != user_id) {
      return false;
    }
  } else if (!pm->is_number_integer() || pm->get<std::int64_t>() != user_id) {
    return false;
  }
  const json::Value* state = at("/thisWeek/state");
  if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>() != "draft") {
    return false;
  }
  const json::Value* can_send = at("/can/send");
  if (can_send == nullptr || !can_send->is_boolean() || !can_send->get<bool>()) return false;
  const json::Value* recipients = at("/recipients");
  return recipients != nullptr && recipients->is_array() && !recipients->empty();
}

// Checks the fields common to all four actions first, then the two whose rules depend on the
// action. The body is only judged, never changed, so a reason keeps its outer white space when it
// is sent.
Status assessment_action_body(const json::Value& body) {
  const json::Value* action = member(body, "action");
  if (!is_one_of(action, {"send", "same", "undo", "pause"})) return invalid();
  const json::Value* week = member(body, "week");
  if (week == nullptr || !week->is_string() || !is_week_text(week->get_ref<const std::string&>())) {
    return invalid();
  }
  if (!is_integer_at_least(member(body, "expectedRevision"), 0)) return invalid();
  const json::Value* action_id = member(body, "actionId");
  if (action_id == nullptr || !action_id->is_string() ||
      !is_action_id(action_id->get_ref<const std::string&>())) {
    return invalid();
  }
  const json::Value* status = member(body, "status");
  const json::Value* reason = member(body, "reason");
  // Reading the action as a string cannot fail here, because is_one_of has already refused
  // anything else.
  if (action->get_ref<const std::string&>() == "send") {
    if (!is_one_of(status, {"on_track", "at_risk", "blocked"})) return invalid();
    if (reason == nullptr) return invalid();
    // The limits apply to the trimmed length: a reason of blanks counts 0 and is refused, and 400
    // characters with spaces around them still pass.
    const auto [is_text, length] = trimmed_text_len(*reason);
    if (!is_text || length < 1 || length > 400) return invalid();
  } else if (!absent_or_null(status) || !absent_or_null(reason)) {
    return invalid();
  }
  return {};
}

// The caller must hold mutex_. Both counters are dropped together, so numbers of one user or team
// never show under another.
void PortalInboxCache::reset_for(const InboxKey& key) {
  if (key_ == key) return;
  key_ = key;
  pending_.clear();
  open_decisions_ = 0;
}

bool PortalInboxCache::set_report_pending(const InboxKey& key, std::int64_t cloud_id,
                                          bool awaiting) {
  std::lock_guard lock(mutex_);
  reset_for(key);
  // A repeated answer changes nothing and returns false. With {7} stored, awaiting 7 again gives
  // false; no longer awaiting 7 gives true and leaves the set empty.
  if (awaiting) return pending_.insert(cloud_id).second;
  return pending_.erase(cloud_id) > 0;
}

std::uint64_t PortalInboxCache::set_open_decisions(const InboxKey& key, std::uint64_t count) {
  std::lock_guard lock(mutex_);
  reset_for(key);
  // Returning the previous count lets the caller see whether the number moved.
  return std::exchange(open_decisions_, count);
}

PortalCounts PortalInboxCache::pending_counts(const std::optional<InboxKey>& key,
                                              const std::filesystem::path& workspace_root) const {
  // Held through the project loop as well. The mutex is not recursive, so nothing called from
  // there may use this cache.
  std::lock_guard lock(mutex_);
  if (!key || !key_ || *key != *key_) return {};
  PortalCounts counts;
  counts.open_decisions = open_decisions_;
  // With nothing pending, the projects need not be listed at all.
  if (pending_.empty()) return counts;
  for (const ProjectEntry& project : list_projects(workspace_root)) {
    const std::optional<std::int64_t> id = read_project_cloud_id(project.path);
    // Counts projects, not stored ids: a pending id with no project in this workspace adds
    // nothing.
    if (id && pending_.count(*id) > 0) ++counts.pending_reports;
  }
  return counts;
}

std::optional<InboxKey> current_inbox_key(CommandContext& ctx) {
  const std::optional<Identity> identity = get_identity();
  if (!identity) return std::nullopt;
  return InboxKey{identity->id, ctx.config.load().selected_team_id};
}

PortalCounts cached_portal_inbox_counts(CommandContext& ctx,
                                        const std::filesystem::path& workspace_root) {
  const PortalInboxCache* cache = ctx.states.find<PortalInboxCache>();
  if (cache == nullptr) return {};
  return cache->pending_counts(current_inbox_key(ctx), workspace_root);
}

void note_project_report_state(CommandContext& ctx, std::int64_t cloud_id,
                               const Result<json::Value>& outcome) {
  PortalInboxCache* cache = ctx.states.find<PortalInboxCache>();
  const std::optional<InboxKey> key = current_inbox_key(ctx);
  if (cache == nullptr || !key) return;
  // A failed request counts as not awaiting and removes the project. The ok() test must come
  // first, because value() is read only for a success.
  const bool awaiting = outcome.ok() && report_awaits_sending(outcome.value(), key->user_id);
  if (cache->set_report_pending(*key, cloud_id, awaiting)) {
    events::emit(ctx.events, events::kInboxCountsChanged);
  }
}

Result<json::Value> project_lead(CommandContext& ctx, std::int64_t cloud_id) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(cloud_id));
  return desktop_call(ctx, "GET", fmt::format("projects/{}/lead", id), {}, std::nullopt);
}

Result<json::Value> set_project_lead(CommandContext& ctx, std::int64_t cloud_id,
                                     std::int64_t pm_user_id) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(cloud_id));
  return desktop_call(ctx, "PUT", fmt::format("projects/{}/lead", id), {},
                      json::Value{{"pmUserId", pm_user_id}});
}

Result<json::Value> report_recipients(CommandContext& ctx) {
  return desktop_call(ctx, "GET", "groups/report-recipients", {}, std::nullopt);
}

Result<json::Value> set_report_recipient(CommandContext& ctx, std::int64_t group_id,
                                         std::optional<std::int64_t> user_id) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(group_id));
  json::Value body = json::Value::object();
  // No user is sent as an explicit null, so the key is present in both cases.
  body["userId"] = user_id ? json::Value(*user_id) : json::Value();
  return desktop_call(ctx, "PUT", fmt::format("groups/{}/report-recipient", id), {}, body);
}

Result<json::Value> project_report(CommandContext& ctx, std::int64_t cloud_id) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(cloud_id));
  Result<json::Value> outcome =
      desktop_call(ctx, "GET", fmt::format("projects/{}/report", id), {}, std::nullopt);
  // Runs for answers and errors alike, but not for an id below 1, which has already returned and
  // leaves the cache as it was.
  note_project_report_state(ctx, cloud_id, outcome);
  return outcome;
}

Result<json::Value> assessment_action(CommandContext& ctx, std::int64_t cloud_id,
                                      const json::Value& body) {
  MVL_ASSIGN_OR_RETURN(std::string id, cloud_id_text(cloud_id));
  // The body is checked before the POST. Unlike project_report, nothing is noted in the inbox
  // cache here.
  MVL_TRY(assessment_action_body(body));
  return desktop_call(ctx, "POST", fmt::format("projects/{}/assessment", id), {}, body);
}

}  // namespace mvl
