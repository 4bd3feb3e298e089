#pragma once
// The day overview of the Today view: what needs the user now (due and
// overdue tasks, close milestones and deadlines, documents waiting for the
// user's feedback), what the user waits on, the next seven days, the next
// milestone beyond them, and what happened since the last visit (comments,
// team knowledge, task-done proposals of the digests), with the counts of
// the view's rings.
//
// Computed on demand from the workspace's files; nothing is written,
// cached or locked, and nothing fails: a missing or malformed file only
// gives fewer items. Runs on the caller's thread (a blocking task of the
// command, the tray's status thread); two scans may run at once.
//
// The pending digests belong to the curation, which sits above this layer:
// the caller lists them and passes them in as `DayDigest` records. The read
// filter on knowledge items (knowledge/news.h `drop_read_facts`) and the
// whole assembly with an identity (`build_day_overview`,
// commands/documents/day.h) live above as well.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "workspace/document_head.h"
#include "workspace/documents.h"

namespace mvl {

// A text of the UI catalogue (section `day`) with its arguments.
struct UiMessage {
  std::string key;
  std::map<std::string, std::string> args;

  bool operator==(const UiMessage&) const = default;
};

constexpr auto json_record(UiMessage*) {
  using R = UiMessage;
  using namespace json::fields;
  return record("UiMessage", required("key", &R::key), defaulted("args", &R::args));
}

struct DayItem {
  std::string key;   // 12 hex digits, stable from one refresh to the next
  std::string kind;  // due, milestone, deadline, review, comment, fact, task_done
  std::string title;
  std::string project;
  std::string project_path;
  std::string target_kind;  // task, project, file, inbox
  std::string target_path;
  std::optional<std::string> task_text;
  std::optional<std::string> date;
  std::optional<std::int64_t> ts;
  std::optional<std::int64_t> day_offset;
  bool overdue = false;
  std::optional<std::string> meta;
  std::optional<UiMessage> title_msg;
  std::optional<UiMessage> meta_msg;

  bool operator==(const DayItem&) const = default;
};

constexpr auto json_record(DayItem*) {
  using R = DayItem;
  using namespace json::fields;
  return record("DayItem", required("key", &R::key), required("kind", &R::kind),
                required("title", &R::title), required("project", &R::project),
                required("project_path", &R::project_path),
                required("target_kind", &R::target_kind), required("target_path", &R::target_path),
                nullable("task_text", &R::task_text), nullable("date", &R::date),
                nullable("ts", &R::ts), nullable("day_offset", &R::day_offset),
                required("overdue", &R::overdue), nullable("meta", &R::meta),
                omitted("title_msg", &R::title_msg), omitted("meta_msg", &R::meta_msg));
}

struct ShareableFacts {
  std::uint64_t projects = 0;
  std::uint64_t shared_projects = 0;
  std::uint64_t private_facts = 0;
  std::uint64_t team_facts = 0;

  bool operator==(const ShareableFacts&) const = default;
};

constexpr auto json_record(ShareableFacts*) {
  using R = ShareableFacts;
  using namespace json::fields;
  return record("ShareableFacts", required("projects", &R::projects),
                required("shared_projects", &R::shared_projects),
                required("private_facts", &R::private_facts),
                required("team_facts", &R::team_facts));
}

struct DayOverview {
  std::string today;  // "%Y-%m-%d"; "" for the overview of no workspace
  std::optional<std::string> me;
  std::vector<DayItem> now;
  std::vector<DayItem> waiting_on;
  std::vector<DayItem> week;
  std::optional<DayItem> beyond;
  std::vector<DayItem> since;
  std::uint64_t shareable_facts = 0;
  std::vector<std::string> shareable_projects;
  ShareableFacts circles;

  bool operator==(const DayOverview&) const = default;
};

constexpr auto json_record(DayOverview*) {
  using R = DayOverview;
  using namespace json::fields;
  return record("DayOverview", required("today", &R::today), nullable("me", &R::me),
                required("now", &R::now), required("waiting_on", &R::waiting_on),
                required("week", &R::week), nullable("beyond", &R::beyond),
                required("since", &R::since), required("shareable_facts", &R::shareable_facts),
                required("shareable_projects", &R::shareable_projects),
                required("circles", &R::circles));
}

// What the per-project scan knows of the user and the time.
struct DayContext {
  bool signed_in = false;
  std::int64_t identity_id = 0;
  std::vector<std::string> assignee_names;  // assignee_names(name, e-mail)
  std::vector<std::string> aliases;         // identity_aliases(name, e-mail)
  std::int64_t since = 0;                   // the caller's last visit
  std::int64_t now = 0;                     // seconds since the epoch
  Day today;                                // the local date of `now`
};

// An undecided task-done suggestion of a digest, at its position in the
// digest's reply.
struct DaySuggestion {
  std::size_t position = 0;
  std::string path;
  std::string reason;
};

// One pending digest proposal as the overview needs it: the caller counts
// the facts the reviewer has not decided and keeps only the undecided
// suggestions of kind "task_done".
struct DayDigest {
  std::string id;
  std::string project;
  std::uint64_t created_secs = 0;
  std::size_t undecided_facts = 0;
  std::vector<DaySuggestion> task_done;
};

inline constexpr std::int64_t kDayWindowSecs = 1'209'600;  // 14 days

// First 12 hex digits of BLAKE3("{project}|{kind}|{discriminator}").
std::string day_item_key(std::string_view project, std::string_view kind,
                         std::string_view discriminator);

// An item keyed by its title; `project_path` is the project's
// `_project.md` as text.
DayItem new_day_item(std::string_view kind, std::string_view title, const ProjectEntry& project,
                     std::string_view target_kind, std::string_view target_path);

// The overview before the read filter and without `me`. `digests` are the
// pending proposals of the workspace, newest first.
DayOverview build_day_items(const std::filesystem::path& root, const DayContext& context,
                            const std::vector<DayDigest>& digests);

// The number of distinct keys of `now` and how many of those are overdue
// (the first item of a key counts).
struct DayCounts {
  std::size_t items = 0;
  std::size_t overdue = 0;
  bool operator==(const DayCounts&) const = default;
};
std::vector<DayItem> unseen_day_items(const std::vector<DayItem>& items);
DayCounts day_counts(const DayOverview& overview);

}  // namespace mvl
