#pragma once
// Which of the team's knowledge notes (documents/team_knowledge.h) the user
// has read: read marks in <workspace>/.mervoline/knowledge-read.json, and the
// news list of unread notes of the last 14 days.
//
// A mark holds the hash of the note's first content line when it was read,
// under the user's key ("u<identity id>", or "local" signed out), so a note
// whose statement changes becomes unread again. The hash is always taken of
// the note file's own first content line, never of a text a caller sends,
// so a mark always matches what the news computes. Marks older than 30 days
// are pruned whenever a mark is written. Writers hold `ReadMarksLock` (a
// registered state) across load, change and write; readers take no lock (the
// file is replaced whole by a rename).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "documents/day_overview.h"
#include "documents/team_knowledge.h"

namespace mvl {

struct ReadMarksLock {
  std::mutex mutex;
};

struct ReadMark {
  std::string hash;
  std::int64_t at = 0;
};

constexpr auto json_record(ReadMark*) {
  using R = ReadMark;
  using namespace json::fields;
  return record("ReadMark", required("hash", &R::hash), required("at", &R::at));
}

struct ReadState {
  std::map<std::string, std::map<std::string, ReadMark>> users;
};

constexpr auto json_record(ReadState*) {
  using R = ReadState;
  using namespace json::fields;
  return record("ReadState", required("users", &R::users));
}

struct KnowledgeNewsItem {
  std::string project;
  std::string file;
  std::string path;
  std::string author;
  std::string statement;
  std::int64_t ts = 0;
  std::string source;
};

constexpr auto json_record(KnowledgeNewsItem*) {
  using R = KnowledgeNewsItem;
  using namespace json::fields;
  return record("KnowledgeNewsItem", required("project", &R::project), required("file", &R::file),
                required("path", &R::path), required("author", &R::author),
                required("statement", &R::statement), required("ts", &R::ts),
                required("source", &R::source));
}

inline constexpr std::int64_t kReadMarkKeepSecs = 2'592'000;  // 30 days
inline constexpr std::int64_t kNewsWindowSecs = 1'209'600;    // 14 days

// The first 16 hex digits of the BLAKE3 of the trimmed text.
std::string short_content_hash(std::string_view text);

// "u<id>" of the cached identity, else "local".
std::string read_mark_user();

// The marks of `workspace_root`; empty when missing or unreadable.
ReadState load_read_state(const std::filesystem::path& workspace_root);

bool is_unread(const ReadState& state, const std::string& user, const std::string& item,
               std::string_view hash);

// "sesja" / "notatka" / "wiedza" and the day "%d.%m" (captured date, else
// the local day of ts).
std::string news_item_label(const TeamKnowledgeNote& note);

// Removes marks older than `now` - 30 days, then users without marks.
void prune_read_marks(ReadState& state, std::int64_t now);

// The unread notes of the active projects at most 14 days old, newest
// first, equal times by project, then file.
std::vector<KnowledgeNewsItem> collect_knowledge_news(const std::filesystem::path& workspace_root,
                                                      const std::vector<std::string>& aliases,
                                                      const std::string& user, std::int64_t now);

// Removes from `since` the knowledge items ("fact") that `user` has read:
// the mark "<project>/<file name of target_path>" holds the hash of the
// first content line of the note's current text (the empty text's hash when
// it cannot be read). Other kinds stay. The marks are loaded only when a
// fact item is listed; without marks for `user` nothing is removed.
void drop_read_facts(std::vector<DayItem>& since, const std::filesystem::path& workspace_root,
                     const std::string& user);

// Marks <root>/<project>/knowledge/<file> read for `user` at `now`, with the
// hash of the note's own first content line. "bad_fact_path" for a name
// with a separator, a leading dot or (file) not ending in ".md"; "fact_gone"
// when the note is missing; else the I/O error's text. Hold the lock.
Status mark_note_read(const std::filesystem::path& workspace_root, const std::string& project,
                      const std::string& file, const std::string& user, std::int64_t now);

}  // namespace mvl
