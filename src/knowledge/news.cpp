/*
 * Finds the knowledge notes a user has not read yet and records the ones they have. The read state
 * is one JSON file in the workspace that maps a user to marks, each keyed "project/file" and
 * holding a hash of the note's statement and the time of reading. `mark_note_read` loads the
 * state, prunes it, sets one mark and writes it back; `collect_knowledge_news` and
 * `drop_read_facts` only read it. Because a mark holds a hash, a note whose statement changes
 * becomes unread again.
 */
#include "knowledge/news.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "portal/identity.h"
#include "workspace/documents.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

fs::path read_state_path(const fs::path& root) {
  return root / ".mervoline" / "knowledge-read.json";
}

// Keeps a project or file name to one visible path component: "a/b", ".." and ".hidden" are all
// refused.
bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.front() != '.';
}

std::string day_month(int day, int month) {
  char out[8];
  // The remainders keep each part to two digits, so the text fits the buffer: day 7 and month 3
  // give "07.03".
  std::snprintf(out, sizeof out, "%02d.%02d", day % 100, month % 100);
  return out;
}

}  // namespace

// Whitespace around the text does not count, so reindenting a statement leaves it read. 16 hex
// digits keep 64 bits of the hash.
std::string short_content_hash(std::string_view text) {
  return blake3_hex(trim_whitespace(text)).substr(0, 16);
}

std::string read_mark_user() {
  const std::optional<Identity> identity = get_identity();
  // Identity 42 gives "u42"; the leading "u" keeps such keys apart from "local".
  return identity ? "u" + std::to_string(identity->id) : std::string("local");
}

ReadState load_read_state(const fs::path& workspace_root) {
  Result<std::string> text = files::read_text(workspace_root, read_state_path(workspace_root),
                                              kMaxTextFileBytes, files::Links::none);
  // A missing or malformed state counts as empty: notes then show as unread and the caller gets no
  // error.
  if (!text.ok()) return {};
  Result<ReadState> state = json::read_text<ReadState>(text.value());
  return state.ok() ? std::move(state).value() : ReadState{};
}

bool is_unread(const ReadState& state, const std::string& user, const std::string& item,
               std::string_view hash) {
  const auto marks = state.users.find(user);
  if (marks == state.users.end()) return true;
  const auto mark = marks->second.find(item);
  return mark == marks->second.end() || mark->second.hash != hash;
}

std::string news_item_label(const TeamKnowledgeNote& note) {
  // `from_session` takes precedence over `kind`.
  const std::string kind = note.from_session ? "sesja" : note.kind == "note" ? "notatka" : "wiedza";
  std::string day;
  if (note.captured) {
    if (std::optional<Day> date = parse_date_prefix(trim_whitespace(*note.captured)))
      day = day_month(static_cast<int>(date->day), static_cast<int>(date->month));
  }
  if (day.empty()) {
    // Without a usable capture date the note's `ts` gives the day, in the computer's time zone.
    const std::time_t t = static_cast<std::time_t>(note.ts);
    std::tm local{};
    if (localtime_r(&t, &local) != nullptr) day = day_month(local.tm_mday, local.tm_mon + 1);
  }
  // If neither source gave a day, the trim removes the space left after the kind.
  return std::string(trim_whitespace(kind + " " + day));
}

// Marks go first, since that is what leaves users empty for the second step. `kReadMarkKeepSecs`
// must not be shorter than `kNewsWindowSecs`, or a note read early in the window could come back
// as unread news.
void prune_read_marks(ReadState& state, std::int64_t now) {
  for (auto& [user, marks] : state.users)
    std::erase_if(marks,
                  [&](const auto& entry) { return entry.second.at < now - kReadMarkKeepSecs; });
  std::erase_if(state.users, [](const auto& entry) { return entry.second.empty(); });
}

std::vector<KnowledgeNewsItem> collect_knowledge_news(const fs::path& workspace_root,
                                                      const std::vector<std::string>& aliases,
                                                      const std::string& user, std::int64_t now) {
  const ReadState state = load_read_state(workspace_root);
  const std::int64_t cutoff = now - kNewsWindowSecs;
  std::vector<KnowledgeNewsItem> items;
  for (const ProjectEntry& project : list_projects(workspace_root)) {
    for (const TeamKnowledgeNote& note : new_team_knowledge(project, aliases, now)) {
      if (note.ts < cutoff || note.statement.empty()) continue;
      // The hash is taken of `statement`, while `mark_note_read` hashes the note's first content
      // line. Both must yield the same text, or a note marked as read would stay in the news.
      if (!is_unread(state, user, note.project + "/" + note.file,
                     short_content_hash(note.statement)))
        continue;
      items.push_back({note.project, note.file, note.path, note.author, note.statement, note.ts,
                       news_item_label(note)});
    }
  }
  // Newest first; notes of the same second are ordered by project, then file, so the list does not
  // depend on folder order.
  std::stable_sort(items.begin(), items.end(),
                   [](const KnowledgeNewsItem& a, const KnowledgeNewsItem& b) {
                     if (a.ts != b.ts) return a.ts > b.ts;
                     if (a.project != b.project) return a.project < b.project;
                     return a.file < b.file;
                   });
  return items;
}

Status mark_note_read(const fs::path& workspace_root, const std::string& project,
                      const std::string& file, const std::string& user, std::int64_t now) {
  // Both names are checked before they become part of a path or a mark's key.
  if (!plain_name(project) || !plain_name(file) || file.size() < 3 || !file.ends_with(".md"))
    return Error{"bad_fact_path"};
  const fs::path note = workspace_root / project / "knowledge" / file;
  std::error_code ec;
  if (!fs::is_regular_file(note, ec)) return Error{"fact_gone"};
  const std::optional<std::string> head = read_file_head(workspace_root, note);
  if (!head) return Error{"fact_gone"};
  ReadState state = load_read_state(workspace_root);
  // Pruning is done here because this function writes the state anyway; the lookups leave old
  // marks in the file.
  prune_read_marks(state, now);
  state.users[user][project + "/" + file] =
      ReadMark{short_content_hash(first_content_line(*head)), now};
  MVL_TRY(files::make_folders(workspace_root, workspace_root / ".mervoline"));
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(state));
  return files::write_file(workspace_root, read_state_path(workspace_root), text,
                           files::WriteOptions::no_links());
}

void drop_read_facts(std::vector<DayItem>& since, const std::filesystem::path& workspace_root,
                     const std::string& user) {
  const auto is_fact = [](const DayItem& item) { return item.kind == "fact"; };
  // Without a fact in the list the state file need not be read.
  if (std::none_of(since.begin(), since.end(), is_fact)) return;
  const ReadState state = load_read_state(workspace_root);
  if (!state.users.contains(user)) return;
  std::erase_if(since, [&](const DayItem& item) {
    if (!is_fact(item)) return false;
    const std::filesystem::path path(item.target_path);
    Result<std::string> text = files::read_text(workspace_root, path);
    const std::string hash = text.ok() ? short_content_hash(first_content_line(*text)) : "";
    // The key has to be built as in `mark_note_read`, project and bare file name; the folders in
    // `target_path` are left out.
    const std::string mark = item.project + "/" + unicode::lossy_utf8(path.filename().native());
    return !is_unread(state, user, mark, hash);
  });
}

}  // namespace mvl
