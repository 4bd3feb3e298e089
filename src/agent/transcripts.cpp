/*
 * Finds session transcripts in the project folders of a transcript root, reads their recorded
 * working folder or their newest lines, and filters what was read. Lookup starts from a checked
 * session id or from a walk over the project folders, whose files are then matched by age and
 * working folder. Content is read either once from near the end of a file or step by step from a
 * cursor; both ways share one read loop and decode bytes lossily. Nothing is remembered between
 * calls except the cursor, which the caller keeps, one for each followed file.
 */
#include "agent/transcripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "agent/line_reader.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

// The ranges are spelled out because isalnum would depend on the locale. "../x" fails at its first
// character, "a/b" at its second.
bool valid_session_id(std::string_view session_id) {
  if (session_id.empty() || session_id.front() == '-') return false;
  for (char c : session_id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> claude_projects_dir() {
  std::optional<fs::path> home = profile_dir();
  if (!home) return Error{"home_missing"};
  // Only the path is built; whether the folder exists shows when a caller opens it.
  return *home / ".claude" / "projects";
}

std::optional<fs::path> find_transcript_in(const fs::path& root, std::string_view session_id) {
  if (!valid_session_id(session_id)) return std::nullopt;
  const std::string name = std::string(session_id) + ".jsonl";
  Result<files::Root> held = files::Root::open(root);
  if (!held.ok()) return std::nullopt;
  Result<std::vector<files::Entry>> projects = held->list();
  if (!projects.ok()) return std::nullopt;
  for (const files::Entry& project : *projects) {
    if (!project.is_folder()) continue;
    const std::string rel = project.name + "/" + name;
    // The result is joined to `root` as the caller wrote it, so that transcript_last_lines_in can
    // make it relative to the same root again.
    if (held->is_file(rel)) return root / rel;
  }
  return std::nullopt;
}

std::optional<fs::path> find_claude_transcript(std::string_view session_id) {
  Result<fs::path> root = claude_projects_dir();
  if (!root.ok()) return std::nullopt;
  return find_transcript_in(*root, session_id);
}

bool transcript_exists(std::string_view session_id) {
  return find_claude_transcript(session_id).has_value();
}

std::optional<std::string> read_transcript_cwd(const fs::path& transcript) {
  FileLineReader reader(transcript);
  if (!reader.is_open()) return std::nullopt;
  std::string line;
  // Each line read counts towards the eight, including one that is too long, does not parse or has
  // no text `cwd`.
  for (int n = 0; n < 8; ++n) {
    const LineRead got = reader.next(line);
    // Must come before the next test, which would take an overlong line for the end of the file
    // and give up.
    if (got == LineRead::too_long) continue;
    if (got != LineRead::line) return std::nullopt;
    if (!unicode::is_valid_utf8(line)) return std::nullopt;
    Result<json::Value> value = json::parse(line);
    if (!value.ok() || !value->is_object()) continue;
    auto cwd = value->find("cwd");
    if (cwd != value->end() && cwd->is_string()) return cwd->get<std::string>();
  }
  return std::nullopt;
}

namespace {

// Whether `path` begins with every component of `prefix`.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  // Whole components are compared, so "/a/bc" does not lie under "/a/b", though the text begins
  // alike.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  // The canonical form needs an existing path. A recorded folder that has since been deleted
  // therefore keeps its text and can still be compared by it.
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

namespace {

// `lies_under_roots` with the canonical form of the path made only when
// needed, through `canonical_of` (which may remember earlier answers).
template <typename Canonical>
bool lies_under_roots_with(const fs::path& path, const std::vector<fs::path>& roots,
                           const std::vector<fs::path>& canonical_roots, Canonical canonical_of) {
  // Canonicalising asks the file system, so it waits until a comparison by text has failed, and
  // the answer then serves the remaining roots.
  std::optional<fs::path> canonical;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (starts_with_components(path, roots[i])) return true;
    // A root without a canonical partner is compared by text only.
    if (i >= canonical_roots.size()) continue;
    if (!canonical) canonical = canonical_of(path);
    if (starts_with_components(*canonical, canonical_roots[i])) return true;
  }
  return false;
}

}  // namespace

bool lies_under_roots(const fs::path& path, const std::vector<fs::path>& roots,
                      const std::vector<fs::path>& canonical_roots) {
  return lies_under_roots_with(path, roots, canonical_roots, canonical_or_same);
}

// Calls `visit` for every ".jsonl" file directly inside a project folder of
// the transcript root; folders or files that cannot be listed are passed over.
static void for_each_project_transcript(const fs::path& transcript_root,
                                        const std::function<void(const fs::path&)>& visit) {
  Result<files::Root> held = files::Root::open(transcript_root);
  if (!held.ok()) return;
  Result<std::vector<files::Entry>> projects = held->list();
  if (!projects.ok()) return;
  for (const files::Entry& project : *projects) {
    if (!project.is_folder()) continue;
    Result<std::vector<files::Entry>> transcripts = held->list(project.name);
    if (!transcripts.ok()) continue;
    for (const files::Entry& file : *transcripts) {
      if (file.is_folder() || !file.name.ends_with(".jsonl")) continue;
      visit(transcript_root / project.name / file.name);
    }
  }
}

std::vector<SessionFile> list_claude_sessions(const fs::path& transcript_root,
                                              const std::vector<fs::path>& roots,
                                              std::chrono::nanoseconds max_age) {
  const auto now = fs::file_time_type::clock::now();
  const std::vector<fs::path> canonical_roots = canonicalize_all(roots);
  std::unordered_map<std::string, fs::path> canonical_cwds;
  std::vector<SessionFile> found;
  for_each_project_transcript(transcript_root, [&](const fs::path& path) {
    std::error_code time_ec;
    const auto written = fs::last_write_time(path, time_ec);
    if (time_ec) return;
    // A time in the future counts as fresh. With a `max_age` of 60 s, a file written exactly 60 s
    // ago stays and one of 61 s is dropped. Testing the age first spares opening old transcripts.
    if (written < now && now - written > max_age) return;
    std::optional<std::string> cwd = read_transcript_cwd(path);
    if (!cwd) return;
    // Sessions of one folder repeat its path: canonicalise each text once.
    auto canonical_of = [&canonical_cwds](const fs::path& p) {
      // One lookup both finds and reserves the entry; `fresh` tells that its path is still empty
      // and must be filled in.
      auto [it, fresh] = canonical_cwds.try_emplace(p.native());
      if (fresh) it->second = canonical_or_same(p);
      return it->second;
    };
    if (!lies_under_roots_with(fs::path(*cwd), roots, canonical_roots, canonical_of)) return;
    found.push_back(SessionFile{path.stem().string(), path, fs::path(*cwd)});
  });
  return found;
}

std::optional<std::string> last_session_for(const fs::path& transcript_root, const fs::path& cwd) {
  struct Candidate {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Candidate> candidates;
  for_each_project_transcript(transcript_root, [&](const fs::path& path) {
    std::error_code time_ec;
    const auto written = fs::last_write_time(path, time_ec);
    // A file whose time cannot be read sorts last instead of being dropped, so it can still match
    // when no other does.
    candidates.push_back({path, time_ec ? fs::file_time_type::min() : written});
  });
  // The times were collected beforehand because a transcript written during the sort could
  // otherwise make the comparisons contradict each other. Equal times keep their listing order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
  const fs::path wanted = canonical_or_same(cwd);
  for (const Candidate& c : candidates) {
    std::optional<std::string> recorded = read_transcript_cwd(c.path);
    if (!recorded) continue;
    // Going from newest to oldest, the first match is the answer, and older files are not opened.
    if (canonical_or_same(fs::path(*recorded)) == wanted) return c.path.stem().string();
  }
  return std::nullopt;
}

namespace {

// Reads from `offset` to the end of the open file.
Status read_from(int fd, std::uint64_t offset, std::string& out) {
  char buffer[65536];
  for (;;) {
    // pread takes its position from `offset`, not from the descriptor. Reading goes on until it
    // returns 0, so bytes appended meanwhile are included and `out` can exceed the size seen
    // before. After an error `out` may hold a part, which both callers discard.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return {};
    out.append(buffer, static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

Result<std::vector<std::string>> transcript_last_lines_in(const fs::path& root,
                                                          std::string_view session_id) {
  std::vector<std::string> none;
  std::optional<fs::path> path = find_transcript_in(root, session_id);
  if (!path) return none;
  // A transcript is opened beneath the transcripts folder with no link on
  // the way: a linked transcript or project folder is never read.
  Result<std::string> rel = files::relative_inside(root, *path);
  if (!rel.ok()) return none;
  Result<files::Root> held = files::Root::open(root);
  if (!held.ok()) return none;
  Result<UniqueFd> file = held->open_file(*rel, files::Links::none);
  if (!file.ok()) return none;
  // From here the descriptor is closed by hand; a return added before the close would leak it.
  Result<int> fd = std::move(file).value().release();
  struct stat info {};
  std::uint64_t start = 0;
  if (::fstat(*fd, &info) == 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A file of 70000 bytes is read from 4464. One of 65536 or less is read from 0, and so is one
    // whose size cannot be found out.
    if (size > kTranscriptLastBytes) start = size - kTranscriptLastBytes;
  }
  std::string bytes;
  const Status read = read_from(*fd, start, bytes);
  ::close(*fd);
  if (!read.ok()) return none;
  // The start may fall inside a multi-byte character, hence the lossy decoding. `lines` only
  // points into `text`, so kept lines are copied out before it goes away.
  const std::string text = unicode::lossy_utf8(bytes);
  std::vector<std::string_view> lines = split_lines(text);
  // Nothing tells whether the start fell on a line boundary, so the first line goes even when it
  // happens to be whole.
  if (start != 0 && !lines.empty()) lines.erase(lines.begin());
  std::vector<std::string> main;
  for (std::string_view line : lines)
    if (is_main_transcript_line(line)) main.emplace_back(line);
  return main;
}

Result<std::vector<std::string>> transcript_last_lines(std::string_view session_id) {
  // Checked here because transcript_last_lines_in answers a bad id with an empty list, which
  // callers could not tell from a missing transcript.
  if (!valid_session_id(session_id)) return Error{kBadSessionId};
  MVL_ASSIGN_OR_RETURN(fs::path root, claude_projects_dir());
  return transcript_last_lines_in(root, session_id);
}

namespace {

// `rel` is the path below the held root, empty for the root itself, while `folder` stays the same
// at all levels and only prefixes the results. A folder that cannot be listed loses its own
// branch, not the files already found.
void collect_jsonl_beneath(const files::Root& held, const fs::path& folder, const std::string& rel,
                           std::vector<fs::path>& out, int depth, int last_depth) {
  if (depth > last_depth) return;
  Result<std::vector<files::Entry>> entries = held.list(rel);
  if (!entries.ok()) return;
  for (const files::Entry& entry : *entries) {
    const std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
    // Tested before the ending, so a folder named "x.jsonl" is entered and not reported as a file.
    if (entry.is_folder()) {
      collect_jsonl_beneath(held, folder, child, out, depth + 1, last_depth);
    } else if (entry.name.ends_with(".jsonl")) {
      out.push_back(folder / child);
    }
  }
}

}  // namespace

void collect_jsonl_below(const fs::path& folder, std::vector<fs::path>& out, int depth,
                         int last_depth) {
  if (depth > last_depth) return;
  Result<files::Root> held = files::Root::open(folder);
  if (!held.ok()) return;
  collect_jsonl_beneath(*held, folder, "", out, depth, last_depth);
}

void collect_subagent_transcripts(const fs::path& folder, std::vector<fs::path>& out, int depth) {
  collect_jsonl_below(folder, out, depth, 6);
}

// From "a\r\n\nb" the line "a" is taken, the empty line is dropped and "b" stays in the buffer.
// Decoding waits for the whole line, so a character split between two reads is joined first.
void drain_complete_lines(std::string& buffer, std::vector<std::string>& lines) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = buffer.find('\n', start);
    if (end == std::string::npos) break;
    std::string_view raw(buffer.data() + start, end + 1 - start);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    if (!raw.empty()) lines.push_back(unicode::lossy_utf8(raw));
    start = end + 1;
  }
  // Erasing once at the end keeps the views valid during the loop and avoids moving the rest for
  // each line.
  buffer.erase(0, start);
}

Result<std::vector<std::string>> read_new_lines(const fs::path& path, TailCursor& cursor) {
  MVL_ASSIGN_OR_RETURN(int fd, open_regular_file(path));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // With the cursor at 500 and a file of 120 bytes, reading restarts at 0. The pending bytes
  // belong to the old content and would corrupt the first new line.
  if (size < cursor.offset) {
    cursor.pending.clear();
    cursor.offset = 0;
  }
  std::vector<std::string> lines;
  if (size == cursor.offset) {
    ::close(fd);
    return lines;
  }
  std::string bytes;
  const Status read = read_from(fd, cursor.offset, bytes);
  ::close(fd);
  // Returning before the cursor moves lets the next call read the same range again.
  if (!read.ok()) return read.error_record();
  // Advances by the bytes received, not by `size`: if the file grew from 100 to 130 during the
  // read, using 100 would deliver 30 bytes twice. Pending bytes count as read.
  cursor.offset += bytes.size();
  cursor.pending += bytes;
  drain_complete_lines(cursor.pending, lines);
  return lines;
}

bool is_main_transcript_line(std::string_view line) {
  Result<json::Value> value = json::parse_lenient(line);
  if (!value.ok()) return false;
  // JSON that is not an object cannot carry the flags, so it passes.
  if (!value->is_object()) return true;
  for (const char* key : {"isSidechain", "isMeta"}) {
    auto it = value->find(key);
    // Only the boolean counts: a flag holding the text "true" does not exclude the line.
    if (it != value->end() && it->is_boolean() && it->get<bool>()) return false;
  }
  return true;
}

std::string without_system_reminders(std::string_view text) {
  constexpr std::string_view kOpen = "<system-reminder>";
  constexpr std::string_view kClose = "</system-reminder>";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, from);
    if (open == std::string_view::npos) break;
    out.append(text.substr(from, open - from));
    // The first closing tag ends the block, so blocks do not nest. A closing tag with no opening
    // one before it stays in the text.
    const std::size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) return out;
    from = close + kClose.size();
  }
  out.append(text.substr(from));
  return out;
}

std::vector<std::string> main_thread_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (is_main_transcript_line(line)) kept.push_back(line);
  return kept;
}

std::optional<TodoEntry> todo_from_json(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto content = item.find("content");
  if (content == item.end() || !content->is_string()) return std::nullopt;
  const std::string text(trim_whitespace(content->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  auto status = item.find("status");
  // Unlike a missing content, a missing status does not reject the item. A text is passed on
  // unchecked, so callers may meet unknown or empty words.
  std::string state =
      status != item.end() && status->is_string() ? status->get<std::string>() : "pending";
  return TodoEntry{text, std::move(state)};
}

bool modified_within_600s(const fs::path& transcript) {
  std::error_code ec;
  const auto written = fs::last_write_time(transcript, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  if (written > now) return true;
  // The cast cuts off fractions: 600.9 s counts as 600 and passes, 601.0 s does not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - written).count() < 601;
}

}  // namespace mvl
