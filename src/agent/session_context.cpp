// The shapes read out of a transcript line (a JSON object, one per line):
//
//   {"isSidechain": false, "message": {"content": [
//      {"type": "tool_use", "id": "toolu_1", "name": "Read", "input": {...}},
//      {"type": "tool_result", "tool_use_id": "toolu_1", "is_error": false,
//       "content": "text" | [{"type": "text", "text": "..."}]}]},
//    "toolUseResult": {"task": {"id": "12"}}}
//
// Tool calls that matter: "Read" of a knowledge note, "Bash" running
// mvl-search (its result lists notes, as a JSON array of objects with
// `rel_path` or as lines "• <path> — <title>"), "TodoWrite" (the whole to-do
// list), "TaskCreate" / "TaskUpdate" (the agent's own tasks) and every tool
// of the program's own tool server, whose JSON results may name team cards
// (objects with `card_id`/`cardId` or `knowledge_id`/`knowledgeId` and a
// `title`, at most four levels deep).

#include "agent/session_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <utility>

#include "core/fd.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/document_head.h"
#include "workspace/guard.h"
#include "workspace/listing.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

using json::text_member;

// A missing member, or one of another type such as the string "true", counts as false.
bool true_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool is_folder(const fs::path& path) {
  // With an error_code the check does not throw on a missing or unreadable path; the answer is
  // then false.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool root_or_inside(const fs::path& root, const fs::path& folder) {
  return same_path(root, folder) || is_within_root(root, folder);
}

// Keeps one entry per path, in the order of first sight. A read outranks a search: a note found by
// a search and read later turns to "read", while a later search leaves "read" as it is. A full
// list takes no new path, but its entries can still be raised to "read".
void record_knowledge_ref(SessionScan& scan, const std::string& path, const char* via) {
  for (SessionKnowledgeRef& ref : scan.knowledge_refs) {
    if (ref.path != path) continue;
    if (std::string_view(via) == "read") ref.via = via;
    return;
  }
  if (scan.knowledge_refs.size() < kMaxKnowledgeRefs) scan.knowledge_refs.push_back({path, via});
}

// A repeated id replaces its entry even when the table is full. A new id beyond kMaxOpenToolUses
// is dropped, and apply_tool_result then ignores the result of that call.
void register_tool(SessionScan& scan, const std::string& id, PendingTool tool) {
  auto it = scan.pending_tools.find(id);
  if (it != scan.pending_tools.end()) {
    it->second = std::move(tool);
  } else if (scan.pending_tools.size() < kMaxOpenToolUses) {
    scan.pending_tools.emplace(id, std::move(tool));
  }
}

bool is_card_id_char(char32_t c) {
  return unicode::is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

// The knowledge id a card shows: the trimmed knowledge id when it is a
// plain id, else a card key of the form "K-<digits>".
std::optional<std::string> card_display_id(const std::string* knowledge_id,
                                           const std::string& key) {
  if (knowledge_id) {
    const std::string_view id = trim_whitespace(*knowledge_id);
    // The limit counts characters, not bytes, so an id in a non-Latin script gets the same length.
    // " ab-1 " gives "ab-1", while "a b" is refused for its inner space and the key is tried
    // instead.
    const std::size_t chars = unicode::char_count(id);
    if (chars >= 1 && chars <= kMaxKnowledgeIdChars) {
      bool plain = true;
      for (std::size_t pos = 0; pos < id.size() && plain;) {
        plain = is_card_id_char(unicode::decode_next(id, pos));
      }
      if (plain) return std::string(id);
    }
  }
  // The size check demands at least one digit: "K-7" passes, "K-" does not. With neither form the
  // card has no id to show, but collect_card_refs still records it under its key.
  if (key.size() > 2 && key.compare(0, 2, "K-") == 0 &&
      std::all_of(key.begin() + 2, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return key;
  }
  return std::nullopt;
}

// The tool's own answer, without the reminders Claude Code appends to it.
std::string tool_result_text(const json::Value& element) {
  auto content = element.find("content");
  if (content == element.end()) return {};
  if (content->is_string()) return without_system_reminders(content->get<std::string>());
  if (!content->is_array()) return {};
  std::string text;
  // A flag rather than a test for empty text, so that an empty first piece still gets its line
  // feed: "" and "b" give "\nb". Parts without a text are skipped and add no line.
  bool first = true;
  for (const json::Value& part : *content) {
    const std::string* piece = text_member(part, "text");
    if (!piece) continue;
    if (!first) text += '\n';
    text += *piece;
    first = false;
  }
  return without_system_reminders(text);
}

// The digits right after the first "#" of a TaskCreate result.
std::string task_number(std::string_view text) {
  // "Task #12 created" gives "12". When no digit follows the first "#", the answer is empty and a
  // later "#" is not tried.
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return {};
  std::size_t end = hash + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return std::string(text.substr(hash + 1, end - hash - 1));
}

void record_search_output(SessionScan& scan, std::string_view output) {
  output = trim_whitespace(output);
  // Output that opens with "[" is taken as JSON and nothing else: when it does not parse, the
  // bullet lines are not looked for.
  if (!output.empty() && output.front() == '[') {
    Result<json::Value> parsed = json::parse_lenient(output);
    if (!parsed.ok() || !parsed->is_array()) return;
    for (const json::Value& hit : *parsed) {
      const std::string* rel = text_member(hit, "rel_path");
      if (rel && is_knowledge_path(*rel)) record_knowledge_ref(scan, *rel, "search");
    }
    return;
  }
  constexpr std::string_view kBullet = "\u2022 ";
  constexpr std::string_view kDash = " \u2014 ";
  std::size_t start = 0;
  // A start equal to the size still makes one last, empty line; start then becomes size + 1 and
  // the loop ends. Empty output takes this path once and records nothing.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kBullet.size()) == kBullet) {
      std::string_view rest = line.substr(kBullet.size());
      // "• knowledge/a.md — Plan" gives "knowledge/a.md". Without a dash, find answers npos and
      // substr keeps the whole rest, so a bullet with a bare path counts too.
      rest = trim_whitespace(rest.substr(0, rest.find(kDash)));
      const std::string path(rest);
      if (is_knowledge_path(path)) record_knowledge_ref(scan, path, "search");
    }
    start = end + 1;
  }
}

// Applies at once what a call tells by itself (a read, a to-do list, a task update) and registers
// the calls whose outcome shows only in their result. The call's id links the two. A read is
// therefore recorded when it is asked for, without waiting to learn whether it succeeded.
void apply_tool_use(SessionScan& scan, const json::Value& element) {
  const std::string* name = text_member(element, "name");
  const std::string* id = text_member(element, "id");
  if (!name || !id) return;
  // Stands in for a missing input, so that the branches below can look up members without a check
  // of their own. It is static because input refers to it.
  static const json::Value kNull;
  auto input_it = element.find("input");
  const json::Value& input = input_it == element.end() ? kNull : *input_it;

  // The tool's name is kept without the prefix, since apply_tool_result compares it with bare
  // names such as "search" and stores it with the cards.
  if (name->compare(0, kServerToolPrefix.size(), kServerToolPrefix) == 0) {
    register_tool(scan, *id,
                  {PendingTool::Kind::server_tool, name->substr(kServerToolPrefix.size())});
  } else if (*name == "Read") {
    const std::string* file = text_member(input, "file_path");
    if (file && is_knowledge_path(*file)) record_knowledge_ref(scan, *file, "read");
  } else if (*name == "Bash") {
    const std::string* command = text_member(input, "command");
    // The name may stand anywhere in the command, for instance after a "cd" or within a pipe. A
    // command that merely mentions it is registered too, and its output then decides whether a
    // note is recorded.
    if (command && command->find("mvl-search") != std::string::npos) {
      register_tool(scan, *id, {PendingTool::Kind::search_command, {}});
    }
  } else if (*name == "TodoWrite") {
    if (!input.is_object()) return;
    auto todos = input.find("todos");
    if (todos == input.end() || !todos->is_array()) return;
    std::vector<TodoEntry> list;
    for (const json::Value& item : *todos) {
      if (list.size() == kMaxTodos) break;
      if (std::optional<TodoEntry> entry = todo_from_json(item)) list.push_back(std::move(*entry));
    }
    scan.todos = std::move(list);
  } else if (*name == "TaskCreate") {
    const std::string* subject = text_member(input, "subject");
    if (!subject) return;
    // The call does not carry the new task's id, so only the trimmed subject waits here; the task
    // enters the list when its result arrives.
    const std::string_view trimmed = trim_whitespace(*subject);
    if (!trimmed.empty()) {
      register_tool(scan, *id, {PendingTool::Kind::create_task, std::string(trimmed)});
    }
  } else if (*name == "TaskUpdate") {
    const std::string* task_id = text_member(input, "taskId");
    if (!task_id) return;
    auto task = std::find_if(scan.tasks.begin(), scan.tasks.end(),
                             [&](const AgentTask& t) { return t.id == *task_id; });
    // An update for a task that is not in the list, such as one left out because the list was
    // full, changes nothing and adds nothing.
    if (task == scan.tasks.end()) return;
    if (const std::string* status = text_member(input, "status")) {
      if (*status == "deleted") {
        // Erasing ends the life of the iterator, so the method returns before the subject is
        // looked at.
        scan.tasks.erase(task);
        return;
      }
      task->status = *status;
    }
    if (const std::string* subject = text_member(input, "subject")) {
      const std::string_view trimmed = trim_whitespace(*subject);
      if (!trimmed.empty()) task->subject = std::string(trimmed);
    }
  }
}

void apply_tool_result(SessionScan& scan, const json::Value& line, const json::Value& element) {
  const std::string* use_id = text_member(element, "tool_use_id");
  if (!use_id) return;
  auto pending = scan.pending_tools.find(*use_id);
  if (pending == scan.pending_tools.end()) return;
  // The entry is taken out before the error check, so a failed call frees its slot as well, and a
  // second result with the same id finds nothing to apply.
  const PendingTool tool = std::move(pending->second);
  scan.pending_tools.erase(pending);
  if (true_member(element, "is_error")) return;
  const std::string text = tool_result_text(element);

  switch (tool.kind) {
    case PendingTool::Kind::create_task: {
      if (scan.tasks.size() >= kMaxAgentTasks) return;
      std::string id;
      auto result = line.find("toolUseResult");
      if (result != line.end() && result->is_object()) {
        auto task = result->find("task");
        if (task != result->end()) {
          if (const std::string* given = text_member(*task, "id")) id = *given;
        }
      }
      // The id comes from the structured result if it has one, else from the number in the text,
      // else from the length of the list: with three tasks held and no id given, the new one is
      // "?3". Later TaskUpdate calls find the task by this id.
      if (id.empty()) id = task_number(text);
      if (id.empty()) id = "?" + std::to_string(scan.tasks.size());
      scan.tasks.push_back({std::move(id), tool.text, "pending"});
      return;
    }
    case PendingTool::Kind::search_command:
      record_search_output(scan, text);
      return;
    case PendingTool::Kind::server_tool: {
      Result<json::Value> value = json::parse_lenient(trim_whitespace(text));
      if (!value.ok()) return;
      // Hits of these two tools count as current unless they say otherwise through "is_current";
      // cards from other tools count as current only when they say so.
      const bool default_current = tool.text == "search" || tool.text == "knowledge_base_search";
      collect_card_refs(*value, tool.text, default_current, 0, scan.card_refs);
      return;
    }
  }
}

// Forgets what was derived from the bytes read so far, for a file that must be read again from its
// start. The path, the board and the note heads stay, as they do not come from those bytes. A new
// field filled from transcript lines must be cleared here too, or a second reading would add to
// it.
void reset_scan(SessionScan& scan) {
  scan.offset = 0;
  scan.pending.clear();
  scan.skip_to_newline = false;
  scan.card_refs.clear();
  scan.knowledge_refs.clear();
  scan.todos.clear();
  scan.tasks.clear();
  scan.pending_tools.clear();
}

// Reads up to `limit` bytes at `offset`; false on a failed read.
bool read_at(int fd, std::uint64_t offset, std::uint64_t limit, std::string& out) {
  out.resize(static_cast<std::size_t>(limit));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file can shrink after its size was taken. Reaching the end early is no failure: the
    // buffer is cut to what was read, and the caller advances by that amount.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

// Takes the first title that is not empty: the front matter's, then the first content line without
// its leading "#" signs, then the file name. A content line "## Plan" gives "Plan".
std::string note_title(const FrontMatter* front, std::string_view text, std::string_view rel_path) {
  if (front) {
    auto it = front->scalars.find("title");
    if (it != front->scalars.end()) {
      const std::string_view title = trim_whitespace(it->second);
      if (!title.empty()) return std::string(title);
    }
  }
  // line is a view into first, which therefore has to stay in scope until the title has been
  // copied out.
  const std::string first = first_content_line(text);
  std::string_view line = first;
  while (!line.empty() && line.front() == '#') line.remove_prefix(1);
  line = trim_whitespace(line);
  if (!line.empty()) return std::string(line);
  // Without a slash rfind answers npos, and npos + 1 wraps to 0, so the whole path is the name.
  // The ending is removed repeatedly: "docs/a.md.md" gives "a".
  std::string_view name = rel_path.substr(rel_path.rfind('/') + 1);
  while (name.size() >= 3 && name.substr(name.size() - 3) == ".md") name.remove_suffix(3);
  return std::string(name);
}

// The stamp of a regular file (links followed), or none.
std::optional<ReadStamp> regular_file_stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ReadStamp stamp{static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                  static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_dev),
                  false};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  // A file touched within the last two seconds is not settled, because a further write could fall
  // on the same time stamp and go unnoticed. One changed at second 10 is settled only once the
  // clock has passed second 12. The change time counts as well, as a program can set the
  // modification time back.
  stamp.settled = std::max(stamp.mtime_ns, stamp.ctime_ns) + 2'000'000'000 < now_ns;
  return stamp;
}

// Whether what was read under `kept` still stands for a file now `now`.
bool still_valid(const ReadStamp& kept, const ReadStamp& now) {
  // Equal stamps alone are not enough: the kept one must also have been settled when it was taken,
  // or a write right after the read could be missed.
  return kept.settled && kept == now;
}

NoteHead read_note_head(const fs::path& file, const std::string& rel, const ReadStamp& stamp) {
  // A failed read is treated as an empty text, so the note is still listed instead of being
  // dropped.
  const std::string text = read_file_head(file).value_or(std::string());
  const std::optional<FrontMatter> front = parse_front_matter(text);
  NoteHead head{stamp, {}, std::nullopt};
  if (front) {
    auto it = front->scalars.find("author");
    if (it != front->scalars.end() && !trim_whitespace(it->second).empty()) {
      head.author = std::string(trim_whitespace(it->second));
    }
  }
  head.title = note_title(front ? &*front : nullptr, text, rel);
  return head;
}

// Step 11b: the knowledge notes that lie in the base folder. `heads` holds
// the heads read by the last call; it is left with those of this one. The
// stamp is taken before the read, so a note changed meanwhile is read again
// next time.
std::vector<SessionKnowledge> knowledge_views(const std::vector<SessionKnowledgeRef>& refs,
                                              const fs::path& base,
                                              std::map<std::string, NoteHead, std::less<>>& heads) {
  std::vector<SessionKnowledge> out;
  std::map<std::string, NoteHead, std::less<>> used;
  for (const SessionKnowledgeRef& ref : refs) {
    const fs::path given(ref.path);
    // A note may be named relative to the base, as searches can do, or by its absolute path. Both
    // become a full path first, so that the check against the base covers them alike.
    const fs::path file = given.is_absolute() ? given : base / given;
    if (!is_within_root(base, file)) continue;
    const std::optional<ReadStamp> stamp = regular_file_stamp(file);
    if (!stamp) continue;
    std::string rel = unicode::lossy_utf8(file.lexically_relative(base).generic_string());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // Two references can lead to one note: with the base "/w", "knowledge/a.md" and
    // "/w/knowledge/a.md" both give "knowledge/a.md". They share one entry, and a read wins over a
    // search.
    auto known = std::find_if(out.begin(), out.end(),
                              [&](const SessionKnowledge& k) { return k.rel_path == rel; });
    if (known != out.end()) {
      if (ref.via == "read") known->via = "read";
      continue;
    }
    std::string key = file.native();
    // A path cannot hold a NUL, so the joined key is unambiguous. The relative path belongs in it
    // because the title may be derived from that path.
    key += '\0';
    key += rel;
    auto kept = heads.find(key);
    NoteHead head = kept != heads.end() && still_valid(kept->second.stamp, *stamp)
                        ? std::move(kept->second)
                        : read_note_head(file, rel, *stamp);
    out.push_back({std::move(rel), head.title, head.author, ref.via});
    // The head is copied into the answer on the line before and moved only here; in the other
    // order the title and author would be lost.
    used.insert_or_assign(std::move(key), std::move(head));
  }
  // Heads of notes that were not listed this time go away with the old map, which keeps it no
  // larger than the list of references.
  heads = std::move(used);
  return out;
}

// The normalised task texts of the board file, read again only when its
// stamp changed.
const BoardRead& read_board(BoardRead& board, const fs::path& project, const fs::path& file) {
  const std::optional<ReadStamp> stamp = regular_file_stamp(file);
  // The file is compared too, as the session's project can differ between calls. Without a stamp,
  // for a missing file say, the board is read anew on each call.
  if (stamp && board.stamp && still_valid(*board.stamp, *stamp) && board.file == file) return board;
  // The new stamp is stored before the read and readable starts as false, so a failed read leaves
  // an empty board and none of the old texts.
  board = BoardRead{file, stamp, false, {}};
  Result<std::string> text = files::read_text(project, file);
  if (text.ok()) {
    board.readable = true;
    board.texts = board_task_text_set(parse_tasks(text.value()));
  }
  return board;
}

// Step 11c: open to-dos first, then the agent's tasks, each form once.
std::vector<SessionTask> open_task_views(const std::vector<TodoEntry>& todos,
                                         const std::vector<AgentTask>& tasks,
                                         const std::set<std::string>& board_texts) {
  std::vector<TodoEntry> open;
  std::set<std::string> taken;
  auto take = [&](const std::string& text, const std::string& status) {
    // Any other status counts as open, unknown ones included. This test comes before the text is
    // marked as taken, so a completed to-do does not hide an open task with the same text.
    if (status == "deleted" || status == "completed") return;
    // The first form wins: the to-do "Fix it." and the task "fix  it" both become "fix it", and
    // the to-do is the one kept.
    if (!taken.insert(normalize_task_text(text)).second) return;
    open.push_back({text, status});
  };
  for (const TodoEntry& todo : todos) take(todo.content, todo.status);
  for (const AgentTask& task : tasks) take(task.subject, task.status);
  return session_task_views(open, board_texts);
}

// Whether a line of tool results only can be passed over unparsed: every
// "tool_use_id" key in it holds a plain string (no escapes) that names no
// pending tool call. Results of untracked calls (file reads above all) make
// up most of a transcript, and such a result changes nothing.
bool results_untracked(const SessionScan& scan, std::string_view line) {
  constexpr std::string_view kKey = "\"tool_use_id\"";
  // A key quoted inside a text has a backslash before its closing quote and does not match here. A
  // line without the key gives true.
  for (std::size_t at = line.find(kKey); at != std::string_view::npos;
       at = line.find(kKey, at + kKey.size())) {
    std::size_t pos = at + kKey.size();
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // Anything unexpected after the key answers false, which costs only a full parse; a wrong true
    // would lose a result.
    if (pos >= line.size() || line[pos] != ':') return false;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '"') return false;
    // The search stops at a backslash as well as at a quote, because an escaped id could decode to
    // that of a pending call. Such a line is left to the parser.
    const std::size_t end = line.find_first_of("\"\\", pos + 1);
    if (end == std::string_view::npos || line[end] != '"') return false;
    if (scan.pending_tools.count(std::string(line.substr(pos + 1, end - pos - 1))) > 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool valid_context_session_id(std::string_view session_id) {
  return session_id.size() <= kMaxSessionIdBytes && valid_session_id(session_id);
}

std::optional<fs::path> project_for_cwd(const fs::path& root, const fs::path& folder) {
  if (!root_or_inside(root, folder) || !is_folder(folder)) return std::nullopt;
  fs::path project = find_project_root(folder, root);
  // The folder that find_project_root answers counts as a project only when it holds "_project.md"
  // as a regular file.
  if (!is_regular(project / "_project.md")) return std::nullopt;
  return project;
}

// Makes the form by which tasks are compared: "  Fix   the bug.. " becomes "fix the bug". Board
// texts and session tasks both pass through here, so a change alters which tasks are merged and
// which are marked as on the board.
std::string normalize_task_text(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_whitespace(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  while (!joined.empty() && joined.back() == '.') joined.pop_back();
  return unicode::to_lower(joined);
}

bool is_knowledge_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::string_view v(p);
  const bool markdown = v.size() >= 3 && v.substr(v.size() - 3) == ".md";
  // The folder must be named exactly so, at the start or after a slash: "a\knowledge\b.md" matches
  // once its slashes are turned, "myknowledge/b.md" does not. Upper and lower case are told apart.
  const bool knowledge = v.substr(0, 10) == "knowledge/" || v.find("/knowledge/") != v.npos;
  const bool mirrored = v.substr(0, 11) == ".mervoline/" || v.find("/.mervoline/") != v.npos;
  return markdown && knowledge && !mirrored;
}

SessionPlace session_place(const fs::path& root, const std::optional<std::string>& cwd) {
  SessionPlace place;
  if (cwd) {
    const fs::path folder(*cwd);
    // A working folder that is gone or lies outside the root is passed over in favour of the root.
    // If the root is no folder either, both base and project stay empty.
    if (is_folder(folder) && root_or_inside(root, folder)) place.base = folder;
  }
  if (!place.base && is_folder(root)) place.base = root;
  if (place.base) place.project = project_for_cwd(root, *place.base);
  return place;
}

// Walks a JSON result and gathers the cards in it into refs, shared by the whole recursion. Arrays
// and objects each add a level, so a card within an array within an object is met at level 2.
void collect_card_refs(const json::Value& value, std::string_view tool, bool default_current,
                       int level, std::vector<SessionCardRef>& refs) {
  if (level > kMaxResultLevel) return;
  if (value.is_array()) {
    std::size_t seen = 0;
    for (const json::Value& item : value) {
      if (seen++ == kMaxResultArrayItems) break;
      collect_card_refs(item, tool, default_current, level + 1, refs);
    }
    return;
  }
  if (!value.is_object()) return;
  const std::string* knowledge_id = text_member(value, "knowledge_id");
  if (!knowledge_id) knowledge_id = text_member(value, "knowledgeId");
  const std::string* key = text_member(value, "card_id");
  if (!key) key = text_member(value, "cardId");
  // A card with only a knowledge id is known by that id; otherwise the card id is the key by which
  // repeats are found.
  if (!key) key = knowledge_id;
  const std::string* title_text = text_member(value, "title");
  const std::string_view title = title_text ? trim_whitespace(*title_text) : std::string_view();
  // An object that has a key and a title is a card, and its members are not searched. One that
  // lacks either is treated as a wrapper and searched further.
  if (key && !title.empty()) {
    std::optional<std::string> id = card_display_id(knowledge_id, *key);
    auto is_current = value.find("is_current");
    const bool current = is_current != value.end() && is_current->is_boolean()
                             ? is_current->get<bool>()
                             : default_current;
    auto known = std::find_if(refs.begin(), refs.end(),
                              [&](const SessionCardRef& r) { return r.key == *key; });
    if (known != refs.end()) {
      // A repeat keeps the first title and tool. It can turn the card current but not back, and it
      // supplies the id only when none was known.
      known->current = known->current || current;
      if (!known->id) known->id = std::move(id);
    } else if (refs.size() < kMaxCardRefs) {
      refs.push_back({*key, std::string(title), std::string(tool), std::move(id), current});
    }
    return;
  }
  // Object members come in ascending byte order of their keys.
  for (const json::Value& member : value) {
    collect_card_refs(member, tool, default_current, level + 1, refs);
  }
}

void process_transcript_line(SessionScan& scan, std::string_view line) {
  const bool uses = line.find("\"tool_use\"") != std::string_view::npos;
  // Searching the text is much cheaper than parsing it. A line with a call goes on to the parser,
  // even if its results are untracked; a match inside ordinary text costs only a needless parse.
  if (!uses &&
      (line.find("\"tool_result\"") == std::string_view::npos || results_untracked(scan, line))) {
    return;
  }
  Result<json::Value> parsed = json::parse_lenient(line);
  if (!parsed.ok() || !parsed->is_object()) return;
  const json::Value& value = *parsed;
  // Side chains and meta lines are left out whole, so their calls are not registered and their
  // to-do lists do not replace the session's own.
  if (true_member(value, "isSidechain") || true_member(value, "isMeta")) return;
  auto message = value.find("message");
  if (message == value.end() || !message->is_object()) return;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return;
  // Elements are applied in the order of the transcript, which matters: a result finds its call
  // only if that was registered before.
  for (const json::Value& element : *content) {
    const std::string* type = text_member(element, "type");
    if (!type) continue;
    if (*type == "tool_use") {
      apply_tool_use(scan, element);
    } else if (*type == "tool_result") {
      apply_tool_result(scan, value, element);
    }
  }
}

// Reads the next stretch of the transcript from the saved offset, at most kScanBytesPerCall, and
// applies its complete lines. True means that bytes remain for a further call; false covers both
// having caught up and a failed open or read.
bool scan_new_transcript_bytes(SessionScan& scan) {
  // A transcript is read beneath its folder and never through a link.
  if (!scan.path.has_parent_path()) return false;
  Result<files::Root> folder = files::Root::open(scan.path.parent_path());
  if (!folder.ok()) return false;
  Result<UniqueFd> opened = folder->open_file(scan.path.filename().native(), files::Links::none);
  if (!opened.ok()) return false;
  const UniqueFd fd = std::move(opened).value();
  struct stat info {};
  // The size is taken from the open descriptor, so it belongs to the very file being read even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A file shorter than the offset was cut or rewritten, so the scan starts over. This comes
  // before the test for new bytes: an emptied file must first lose its old state and then report
  // nothing to read.
  if (size < scan.offset) reset_scan(scan);
  if (size == scan.offset) return false;

  std::string bytes;
  if (!read_at(fd.get(), scan.offset, std::min(size - scan.offset, kScanBytesPerCall), bytes)) {
    return false;
  }
  // The offset counts the bytes taken from the file, including those skipped or held as an
  // unfinished line. These are not read again, so pending must be kept along with the offset.
  scan.offset += bytes.size();
  std::string_view fresh(bytes);
  // The rest of a line already given up is dropped up to and including its line feed; what follows
  // is read normally. Without a line feed the whole stretch is dropped and the flag stays set.
  if (scan.skip_to_newline) {
    const std::size_t end = fresh.find('\n');
    if (end == std::string_view::npos) {
      fresh = {};
    } else {
      fresh.remove_prefix(end + 1);
      scan.skip_to_newline = false;
    }
  }
  scan.pending.append(fresh);
  std::vector<std::string> lines;
  drain_complete_lines(scan.pending, lines);
  for (const std::string& line : lines) process_transcript_line(scan, line);
  // After the drain, pending holds only the unfinished last line. When that grows too long it is
  // dropped, its memory is given back, and later calls skip to the next line feed instead of
  // parsing its tail as a line.
  if (scan.pending.size() > kMaxPendingLineBytes) {
    scan.pending.clear();
    scan.pending.shrink_to_fit();
    scan.skip_to_newline = true;
  }
  return scan.offset < size;
}

// Takes the tasks of every column, so a task is found on the board whatever column it stands in.
// Texts of the same normalised form become one.
std::set<std::string> board_task_text_set(const std::vector<TaskColumn>& board) {
  std::set<std::string> texts;
  for (const TaskColumn& column : board) {
    for (const TaskItem& task : column.tasks) texts.insert(normalize_task_text(task.text));
  }
  return texts;
}

// The text is shown as the agent wrote it; the normalised form serves only to look it up on the
// board.
std::vector<SessionTask> session_task_views(const std::vector<TodoEntry>& todos,
                                            const std::set<std::string>& board_texts) {
  std::vector<SessionTask> views;
  views.reserve(todos.size());
  for (const TodoEntry& todo : todos) {
    views.push_back(
        {todo.content, todo.status, board_texts.count(normalize_task_text(todo.content)) > 0});
  }
  return views;
}

// Takes the session's scan out of the shared map, works on it without the lock, and puts it back
// at the end, so that slow file reads do not hold up other sessions. A second call for the same
// session meanwhile finds no state and reads the transcript from its start; the call that ends
// last leaves its state in the map.
Result<SessionContext> session_context(SessionScans& scans, const SessionContextInput& input) {
  if (!valid_context_session_id(input.session_id)) return Error{kBadSessionId};
  SessionContext answer;

  // Check the state out; without one, look for the transcript.
  const std::uint64_t stamp = scans.stamps.fetch_add(1) + 1;
  std::optional<SessionScan> scan;
  {
    std::lock_guard lock(scans.mutex);
    auto it = scans.scans.find(input.session_id);
    if (it != scans.scans.end()) {
      scan = std::move(it->second);
      scans.scans.erase(it);
    }
  }
  // If no transcript is found there is no scan: located is not set, nothing is stored, and the
  // next call searches again. The board and the candidates are still answered.
  if (!scan) {
    if (std::optional<fs::path> path =
            find_transcript_in(input.transcript_root, input.session_id)) {
      scan.emplace();
      scan->path = std::move(*path);
    }
  }

  if (scan) {
    answer.located = true;
    answer.catching_up = scan_new_transcript_bytes(*scan);
    scan->last_used = stamp;
  }

  // The board and the notes are read while the state is checked out, so
  // that what they gave is kept with it.
  BoardRead no_scan_board;
  // Without a scan there is nowhere to keep the board between calls, so it is read into a local
  // one.
  BoardRead& board_cache = scan ? scan->board : no_scan_board;
  const std::set<std::string> no_texts;
  // Points at the empty set or at the texts inside the scan's board, which saves a copy. It must
  // not be used once the scan has been moved back into the map.
  const std::set<std::string>* board_texts = &no_texts;
  if (input.place.project) {
    const BoardRead& board =
        read_board(board_cache, *input.place.project, *input.place.project / "TASKS.md");
    if (board.readable) {
      answer.tasks_file = true;
      board_texts = &board.texts;
    }
  }
  answer.curation_on = input.curation.curation_on;
  // An interval of 24 hours is not reported; the field is set only for another value.
  if (input.digest_interval_hours != 24) answer.digest_every_hours = input.digest_interval_hours;
  answer.candidates = input.curation.candidates;
  for (FactCandidate& candidate : answer.candidates) {
    // JSON has no form for NaN or infinity, so such a score is removed while the candidate itself
    // stays.
    if (candidate.score && !std::isfinite(*candidate.score)) candidate.score.reset();
  }

  if (scan) {
    answer.org_cards.reserve(scan->card_refs.size());
    for (const SessionCardRef& ref : scan->card_refs) {
      answer.org_cards.push_back({ref.id, ref.title, ref.current, ref.tool});
    }
    // Without a base folder no notes are listed, but their references stay in the scan for a later
    // call that has one.
    if (input.place.base) {
      answer.knowledge = knowledge_views(scan->knowledge_refs, *input.place.base, scan->note_heads);
    }
    answer.tasks = open_task_views(scan->todos, scan->tasks, *board_texts);
    // From here to the return the lock is held, so the file reads and views are finished before
    // it.
    std::lock_guard lock(scans.mutex);
    scans.scans.insert_or_assign(input.session_id, std::move(*scan));
    // The sessions used longest ago go first until the limit holds again. A session dropped here
    // loses its offset and caches, and its next call reads the transcript from the beginning.
    while (scans.scans.size() > kMaxScannedSessions) {
      auto oldest = std::min_element(
          scans.scans.begin(), scans.scans.end(),
          [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
      scans.scans.erase(oldest);
    }
  }
  return answer;
}

}  // namespace mvl
