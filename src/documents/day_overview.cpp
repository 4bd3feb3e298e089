/*
 * Builds the Today view's items by scanning each project's files and merging what the scans find.
 * Every project gets its own lists, filled by one pass each over its board, its front matter, its
 * documents, its comments and its team knowledge, so the scanning threads share no output. The
 * lists are then joined in project order, the digests passed in by the caller are added, and only
 * after that are the lists sorted. Input that can't be read or parsed is skipped and the scan goes
 * on. Item keys are hashed from the project, the kind and an identifying text, and the counting at
 * the end relies on them to drop repeats.
 */
#include "documents/day_overview.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <system_error>

#include "core/file_read.h"
#include "core/hash.h"
#include "core/parallel.h"
#include "core/text.h"
#include "core/unicode.h"
#include "documents/comments.h"
#include "documents/team_knowledge.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/tasks.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Projects are scanned by this many threads at most: the scan is mostly
// opening and reading small files.
constexpr std::size_t kProjectReaders = 8;

// `pattern` with each "{}" replaced by the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  // Arguments are appended to the output and not scanned again, so a title that itself holds "{}"
  // stays as it is. Once the arguments run out, a further "{}" is copied literally: "{}: {}" with
  // the single argument "a" gives "a: {}".
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string path_string(const fs::path& path) { return unicode::lossy_utf8(path.native()); }

// Signed calendar days from `from` to `to`, negative when `to` is earlier. Going through sys_days
// handles month ends and leap years: 2024-02-28 to 2024-03-01 gives 2.
std::int64_t days_between(const Day& from, const Day& to) {
  using namespace std::chrono;
  const sys_days a{year{from.year} / month{from.month} / day{from.day}};
  const sys_days b{year{to.year} / month{to.month} / day{to.day}};
  return (b - a).count();
}

UiMessage message(std::string key, std::map<std::string, std::string> args = {}) {
  return UiMessage{std::move(key), std::move(args)};
}

// An absent key gives none, while a key with an empty value gives an empty string. Callers that
// compare with "done", "review" or "team" need an exact match, with no trimming or case folding.
std::optional<std::string> scalar(const FrontMatter& fm, const std::string& key) {
  const auto it = fm.scalars.find(key);
  if (it == fm.scalars.end()) return std::nullopt;
  return it->second;
}

bool blank(const std::optional<std::string>& text) {
  return !text || trim_whitespace(*text).empty();
}

// Drops every leading "@", so "@@ola" gives "ola"; an "@" further in, as in an e-mail address,
// stays.
std::string strip_at(std::string_view text) {
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return std::string(text);
}

// Regular files directly in `folder` whose names qualify as documents.
template <typename Fn>
void each_markdown_file(const fs::path& folder, Fn&& fn) {
  // A folder that can't be listed, such as a project without "notes", simply yields no calls.
  const auto listed = files::list_folder(folder, folder);
  if (!listed.ok()) return;
  for (const files::Entry& entry : *listed) {
    if (!entry.is_file()) continue;
    const std::string name = unicode::lossy_utf8(entry.name);
    if (name.starts_with('.') || name.size() < 3 || !name.ends_with(".md")) continue;
    fn(folder / entry.name, name);
  }
}

// `out` is a reference, so the DayOverview must outlive this struct. `beyond` gathers all
// candidates because the overview itself has room for only one, which can't be picked until every
// project has been joined.
struct Lists {
  DayOverview& out;
  std::vector<DayItem> beyond;
};

// Adds the open, dated tasks of one project that are the user's or nobody's. Done columns and done
// tasks are passed over before any date is parsed.
void due_tasks(const ProjectEntry& project, const DayContext& ctx, Lists& lists) {
  auto text = files::read_text(project.path, project.path / "TASKS.md");
  if (!text.ok()) return;
  const std::string project_path = path_string(project.path / "_project.md");
  for (const TaskColumn& column : parse_tasks(*text)) {
    if (is_done_column(column.title)) continue;
    for (const TaskItem& task : column.tasks) {
      if (task.done) continue;
      // A task with no assignee, or a blank one, counts as the user's. An assigned task needs its
      // normalized name among the user's names, so with an empty name list every assigned task is
      // left out.
      if (task.assignee && !trim_whitespace(*task.assignee).empty()) {
        const std::string who = normalize_name(*task.assignee);
        if (who.empty() || ctx.assignee_names.empty() ||
            std::find(ctx.assignee_names.begin(), ctx.assignee_names.end(), who) ==
                ctx.assignee_names.end())
          continue;
      }
      if (!task.due) continue;
      const auto due = parse_date_prefix(trim_whitespace(*task.due));
      if (!due) continue;
      const std::int64_t days = days_between(ctx.today, *due);
      // The title reads as the board does; `task_text` stays the task's identity.
      DayItem item = new_day_item("due", task.shown.empty() ? task.text : task_words(task.shown),
                                  project, "task", project_path);
      // Replaces the key made from the title: the title may come from the shown words, while the
      // key must follow the task's own text.
      item.key = day_item_key(project.name, "due", task.text);
      item.task_text = task.text;
      item.date = format_day(*due);
      item.day_offset = days;
      item.overdue = days < 0;
      // The two ranges overlap on purpose. A task 3 days late goes to `now` only, one due tomorrow
      // to both lists, one due in 5 days to `week` only. The copy has to come before the move,
      // which empties `item`.
      if (days <= 2) lists.out.now.push_back(item);
      if (days >= 0 && days <= 6) lists.out.week.push_back(std::move(item));
    }
  }
}

// Treats the front matter's milestones and the project deadline as one list of dated entries, then
// sorts each into `now`, `week` or the candidates beyond the week by its distance from today.
void milestones(const ProjectEntry& project, const DayContext& ctx, Lists& lists) {
  struct Entry {
    std::string label;
    Day date;
    bool deadline = false;
  };
  std::vector<Entry> entries;
  const FrontMatter& fm = project.front_matter;
  if (const auto it = fm.lists.find("milestones"); it != fm.lists.end()) {
    for (const std::string& value : it->second) {
      // parse_day yields the date first and the label second, the reverse of Entry's order. Values
      // it can't parse are dropped.
      if (auto parsed = parse_day(value)) entries.push_back({parsed->second, parsed->first, false});
    }
  }
  if (const auto deadline = scalar(fm, "deadline")) {
    if (auto date = parse_date_prefix(trim_whitespace(*deadline)))
      entries.push_back({"Termin projektu", *date, true});
  }
  const bool done = scalar(fm, "status") == std::optional<std::string>("done");
  const std::string project_path = path_string(project.path / "_project.md");
  for (const Entry& entry : entries) {
    const std::int64_t days = days_between(ctx.today, entry.date);
    // A past milestone disappears, but a past deadline stays for as long as the project's status
    // is not "done". So only a deadline can become overdue below.
    if (days < 0 && !(entry.deadline && !done)) continue;
    const std::string kind = entry.deadline ? "deadline" : "milestone";
    const std::string date = format_day(entry.date);
    DayItem item = new_day_item(kind, entry.label, project, "project", project_path);
    // The date is part of the key, so two milestones with the same label on different days stay
    // distinct, and moving a milestone gives it a new key.
    item.key = day_item_key(project.name, kind, fill("{}|{}", {entry.label, date}));
    item.date = date;
    item.day_offset = days;
    const bool unnamed = !entry.deadline && entry.label == kDefaultMilestoneLabel;
    if (entry.deadline) item.title_msg = message("day.deadlineMark");
    else if (unnamed) item.title_msg = message("day.unnamedMilestone");
    if (!done && days <= 2) {
      // The copy keeps the key hashed with the original kind, although its kind becomes "due". The
      // entry in `now` and the one in `week` therefore carry the same key.
      DayItem copy = item;
      copy.kind = "due";
      copy.overdue = days < 0;
      if (entry.deadline) {
        copy.title = fill("Termin projektu {}", {project.name});
        copy.title_msg = message("day.deadline", {{"project", project.name}});
      } else {
        copy.title = fill("Kamień milowy: {}", {entry.label});
        copy.title_msg = unnamed ? message("day.unnamedMilestone")
                                 : message("day.milestone", {{"label", entry.label}});
      }
      lists.out.now.push_back(std::move(copy));
    }
    // Offsets 0 to 6 cover today and the six days after it; 7 to 120 compete for the single
    // `beyond` place. An overdue deadline fits neither range and appears in `now` alone.
    if (days >= 0 && days <= 6) lists.out.week.push_back(std::move(item));
    else if (days >= 7 && days <= 120) lists.beyond.push_back(std::move(item));
  }
}

// Finds documents whose status is "review" and splits them by the user's part: the user's own
// documents go to `waiting_on`, those awaiting the user's feedback to `now`. Only files directly
// in the three folders and in the project folder are looked at, not deeper ones.
void review_requests(const ProjectEntry& project, const DayContext& ctx, Lists& lists) {
  struct Doc {
    fs::path path;
    std::string rel;
  };
  std::vector<Doc> docs;
  for (const char* folder : {"deliverables", "notes", "sources"}) {
    each_markdown_file(project.path / folder, [&](const fs::path& path, const std::string& name) {
      docs.push_back({path, fill("{}/{}", {folder, name})});
    });
  }
  each_markdown_file(project.path, [&](const fs::path& path, const std::string& name) {
    if (name == "STATUS.md" || name == "CLAUDE.md" || name == "AGENTS.md" ||
        name == "_project.md" || name == "TASKS.md")
      return;
    docs.push_back({path, name});
  });
  // Opened once and used for every head read below, each by its project-relative path. If the
  // project folder can't be opened, it gives no review items.
  const Result<files::Root> held = files::Root::open(project.path);
  if (!held.ok()) return;
  for (const Doc& doc : docs) {
    const auto head = read_file_head(held.value(), doc.rel);
    if (!head) continue;
    const auto fm = parse_front_matter(*head);
    if (!fm || scalar(*fm, "status") != std::optional<std::string>("review")) continue;
    const auto author = scalar(*fm, "author");
    auto reviewer = scalar(*fm, "reviewer");
    // The second key is consulted only when `reviewer` is absent; a `reviewer` that is present but
    // blank still counts as no named reviewer.
    if (!reviewer) reviewer = scalar(*fm, "review_by");
    std::optional<Day> requested;
    if (const auto value = scalar(*fm, "review_requested"))
      requested = parse_date_prefix(trim_whitespace(*value));
    // Authorship is decided first, so a user who is both author and reviewer sees the document
    // under `waiting_on`.
    const bool waited_on = author && is_me(*author, ctx.aliases);
    // A document of someone else with no named reviewer is shown to everyone. The blank test also
    // keeps the dereference after it from touching an empty optional.
    if (!waited_on && !blank(reviewer) && !is_me(*reviewer, ctx.assignee_names)) continue;
    const auto slash = doc.rel.rfind('/');
    const std::string name = slash == std::string::npos ? doc.rel : doc.rel.substr(slash + 1);
    // The relative path serves as the title here so that the key is hashed from it. The titles set
    // below replace the text but leave the key, which thus doesn't change with the reviewer's
    // name.
    DayItem item = new_day_item("review", doc.rel, project, "file", path_string(doc.path));
    if (requested) {
      item.date = format_day(*requested);
      item.day_offset = days_between(ctx.today, *requested);
    }
    if (!waited_on) {
      item.title = fill("Uwagi do {}", {name});
      item.title_msg = message("day.reviewForMe", {{"name", name}});
      if (!blank(author)) {
        const std::string who = strip_at(*author);
        item.meta = fill("prosi {}", {who});
        item.meta_msg = message("day.reviewAsks", {{"who", who}});
      }
      lists.out.now.push_back(std::move(item));
    } else {
      if (!blank(reviewer)) {
        const std::string who = strip_at(*reviewer);
        item.title = fill("{} · uwagi do {}", {who, name});
        item.title_msg = message("day.waitingOn", {{"name", name}, {"who", who}});
      } else {
        item.title = fill("Czekasz na uwagi do {}", {name});
        item.title_msg = message("day.waitingOnAnyone", {{"name", name}});
      }
      lists.out.waiting_on.push_back(std::move(item));
    }
  }
}

// A commented document's path must stay inside its project: relative, with
// no ".." part.
bool safe_rel_path(std::string_view rel) {
  // Joining a path that has a root onto the project folder can discard the project part. On
  // Windows "C:x" and "\x" are not absolute yet have a root name or root directory, hence the
  // three tests. Parts are compared whole, so "a..b.md" passes and "a/../b.md" does not.
  const fs::path path(rel);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return true;
}

// Adds the active comments of other people written after `floor`, which is in seconds. Each folder
// under "comments" belongs to one document, but the document is taken from the comment's own
// `md_rel_path`, not from the folder's name.
void comments(const ProjectEntry& project, const DayContext& ctx, std::int64_t floor,
              Lists& lists) {
  for (const fs::path& folder : files::entry_paths(project.path, project.path / "comments")) {
    for (const fs::path& file : files::entry_paths(project.path, folder)) {
      if (file.extension() != ".json") continue;
      // Conflict copies that the project sync leaves hold the same comment.
      if (unicode::lossy_utf8(file.filename().native()).find(".conflict-") != std::string::npos)
        continue;
      auto text = files::read_text(project.path, file);
      if (!text.ok()) continue;
      auto comment = json::read_text<Comment>(*text);
      if (!comment.ok()) continue;
      // The sign-in test matters because `identity_id` is 0 by default and would otherwise match
      // an author with id 0.
      const bool own = ctx.signed_in && comment->author_id == ctx.identity_id;
      // Comments store milliseconds while `floor` and `ts` are in seconds; 1700000000999 becomes
      // 1700000000. A comment falling in the same second as `floor` is left out.
      const std::int64_t ts = comment->created_at / 1000;
      if (ts <= floor || comment->status != "active" || own ||
          trim_whitespace(comment->md_rel_path).empty() || !safe_rel_path(comment->md_rel_path))
        continue;
      DayItem item = new_day_item(
          "comment", fill("{}: {}", {comment->author_name, one_line_excerpt(comment->text)}),
          project, "file", path_string(project.path / comment->md_rel_path));
      // Keyed by the comment's id, since two comments by one author can have the same excerpt and
      // would share a title key.
      item.key = day_item_key(project.name, "comment", comment->id);
      item.ts = ts;
      item.meta = comment->md_rel_path;
      lists.out.since.push_back(std::move(item));
    }
  }
}

void team_knowledge(const ProjectEntry& project, const DayContext& ctx, std::int64_t floor,
                    Lists& lists) {
  for (const TeamKnowledgeNote& note : new_team_knowledge(project, ctx.aliases, ctx.now)) {
    if (note.ts <= floor) continue;
    DayItem item =
        new_day_item("fact", fill("{}: {}", {note.author, one_line_excerpt(note.statement)}),
                     project, "file", note.path);
    // Keyed by the note's file, so rewording the statement doesn't change the key.
    item.key = day_item_key(project.name, "fact", note.file);
    item.ts = note.ts;
    item.meta = "nowe w wiedzy projektu";
    item.meta_msg = message("day.newInKnowledge");
    lists.out.since.push_back(std::move(item));
  }
}

// Adds the task-done proposals and the totals of undecided facts. Age is measured against the
// 14-day window alone, not against the last visit, so a pending proposal stays listed after the
// user has seen it.
void digest_proposals(const std::vector<ProjectEntry>& projects,
                      const std::vector<DayDigest>& digests, const DayContext& ctx, Lists& lists) {
  // A negative time is taken as 0, because the cast would otherwise wrap to a huge unsigned value
  // and make every digest look too old.
  const std::uint64_t now = ctx.now < 0 ? 0 : static_cast<std::uint64_t>(ctx.now);
  for (const DayDigest& digest : digests) {
    // A digest stamped later than now gets age 0 instead of an unsigned wraparound. One exactly 14
    // days old is still kept.
    const std::uint64_t age = now > digest.created_secs ? now - digest.created_secs : 0;
    if (age > static_cast<std::uint64_t>(kDayWindowSecs)) continue;
    const auto project = std::find_if(projects.begin(), projects.end(), [&](const ProjectEntry& p) {
      return p.name == digest.project;
    });
    // A digest whose project isn't in the workspace adds nothing, not even its fact count.
    if (project == projects.end()) continue;
    lists.out.shareable_facts += digest.undecided_facts;
    auto& named = lists.out.shareable_projects;
    if (digest.undecided_facts > 0 &&
        std::find(named.begin(), named.end(), digest.project) == named.end())
      named.push_back(digest.project);
    for (const DaySuggestion& suggestion : digest.task_done) {
      DayItem item =
          new_day_item("task_done", fill("Agent proponuje odhaczenie: {}", {suggestion.path}),
                       *project, "inbox", "");
      // The position keeps apart two suggestions of one digest for the same path, and the digest's
      // id keeps apart the same suggestion made by two digests.
      item.key = day_item_key(
          project->name, "task_done",
          fill("{}|{}|{}", {digest.id, std::to_string(suggestion.position), suggestion.path}));
      item.title_msg = message("day.taskDoneProposal", {{"path", suggestion.path}});
      item.ts = static_cast<std::int64_t>(digest.created_secs);
      item.meta = suggestion.reason;
      lists.out.since.push_back(std::move(item));
    }
  }
}

}  // namespace

std::string day_item_key(std::string_view project, std::string_view kind,
                         std::string_view discriminator) {
  return blake3_hex(fill("{}|{}|{}", {project, kind, discriminator})).substr(0, 12);
}

// Sets only what all kinds share; dates, times, `overdue` and `meta` keep their defaults. Callers
// whose title is not a lasting identity overwrite the key afterwards.
DayItem new_day_item(std::string_view kind, std::string_view title, const ProjectEntry& project,
                     std::string_view target_kind, std::string_view target_path) {
  DayItem item;
  item.key = day_item_key(project.name, kind, title);
  item.kind = kind;
  item.title = title;
  item.project = project.name;
  item.project_path = path_string(project.path / "_project.md");
  item.target_kind = target_kind;
  item.target_path = target_path;
  return item;
}

DayOverview build_day_items(const fs::path& root, const DayContext& context,
                            const std::vector<DayDigest>& digests) {
  DayOverview out;
  Lists lists{out, {}};
  out.today = format_day(context.today);
  // The later of the last visit and 14 days ago. With `now` 2000000 and `since` 0 it is 2000000 -
  // 1209600 = 790400; a visit at 1900000 would raise it to 1900000.
  const std::int64_t floor = std::max(context.since, context.now - kDayWindowSecs);
  const std::vector<ProjectEntry> projects = list_projects(root);
  // Each project's documents, board and comments are read on their own
  // thread into the project's own lists, which are then joined in the
  // projects' order, so the answer is the same as one pass would give.
  std::vector<DayOverview> found(projects.size());
  // Both vectors get their full size before the threads start, so each job writes only to its own
  // slot and no growth can move the slots of others.
  std::vector<std::vector<DayItem>> found_beyond(projects.size());
  parallel_for(projects.size(), kProjectReaders, [&](std::size_t i, std::size_t) {
    const ProjectEntry& project = projects[i];
    DayOverview& part = found[i];
    Lists mine{part, {}};
    part.circles.projects = 1;
    if (scalar(project.front_matter, "sharing") == std::optional<std::string>("team"))
      part.circles.shared_projects = 1;
    part.circles.private_facts = count_markdown_entries(project.path / ".mervoline" / "knowledge");
    part.circles.team_facts = count_markdown_entries(project.path / "knowledge");
    due_tasks(project, context, mine);
    milestones(project, context, mine);
    review_requests(project, context, mine);
    comments(project, context, floor, mine);
    team_knowledge(project, context, floor, mine);
    found_beyond[i] = std::move(mine.beyond);
  });
  const auto append = [](std::vector<DayItem>& to, std::vector<DayItem>& from) {
    std::move(from.begin(), from.end(), std::back_inserter(to));
  };
  for (std::size_t i = 0; i < projects.size(); ++i) {
    DayOverview& part = found[i];
    out.circles.projects += part.circles.projects;
    out.circles.shared_projects += part.circles.shared_projects;
    out.circles.private_facts += part.circles.private_facts;
    out.circles.team_facts += part.circles.team_facts;
    append(out.now, part.now);
    append(out.waiting_on, part.waiting_on);
    append(out.week, part.week);
    append(out.since, part.since);
    append(lists.beyond, found_beyond[i]);
  }
  // Runs after the join because it writes straight into `out` through `lists`, and before the
  // sorting so that its items take their place in `since` by time.
  digest_proposals(projects, digests, context, lists);

  std::stable_sort(out.waiting_on.begin(), out.waiting_on.end(),
                   [](const DayItem& a, const DayItem& b) {
                     // An empty optional compares less than any value, which puts requests without
                     // a date first. Dates are compared as text, which is chronological for the
                     // year-month-day form.
                     if (a.date != b.date) return a.date < b.date;  // none first
                     return a.title < b.title;
                   });
  std::stable_sort(out.week.begin(), out.week.end(), [](const DayItem& a, const DayItem& b) {
    if (a.day_offset != b.day_offset) return a.day_offset < b.day_offset;
    return a.title < b.title;
  });
  std::stable_sort(lists.beyond.begin(), lists.beyond.end(),
                   [](const DayItem& a, const DayItem& b) { return a.day_offset < b.day_offset; });
  // After the stable sort the front is the nearest candidate, and on equal days the one from the
  // earlier project. With no candidates `beyond` stays empty.
  if (!lists.beyond.empty()) out.beyond = std::move(lists.beyond.front());
  std::stable_sort(out.since.begin(), out.since.end(), [](const DayItem& a, const DayItem& b) {
    // Newest first, items without a time last. Past this line both have a time or neither does, so
    // testing `a.ts` is enough before reading both.
    if (a.ts.has_value() != b.ts.has_value()) return a.ts.has_value();
    return a.ts && *a.ts > *b.ts;
  });
  return out;
}

// Keeps the first item of each key, in the original order. Each item is compared with all those
// kept so far, so the cost grows with the square of the list's length.
std::vector<DayItem> unseen_day_items(const std::vector<DayItem>& items) {
  std::vector<DayItem> kept;
  for (const DayItem& item : items) {
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const DayItem& seen) { return seen.key == item.key; }))
      kept.push_back(item);
  }
  return kept;
}

// Repeats are dropped before counting, so `overdue` depends on the first item of a key: if that
// one isn't overdue and a later one with the same key is, the result is one item and none overdue.
DayCounts day_counts(const DayOverview& overview) {
  DayCounts counts;
  for (const DayItem& item : unseen_day_items(overview.now)) {
    counts.items += 1;
    if (item.overdue) counts.overdue += 1;
  }
  return counts;
}

}  // namespace mvl
