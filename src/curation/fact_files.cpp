/*
 * Writes the facts of a digest as Markdown files of a project, and shares or removes them later.
 * `write_session_fact_file` composes head, statement and quote, and `write_fact_file` puts the
 * text in the private folder under the first free name; `share_fact_file` moves it to the shared
 * folder with its head changed and notes it in the project's shared-by-me list. The near-duplicate
 * functions compare statements as sets of word hashes, built on the same slug that names the
 * files. The session label cache and the shared-by-me list are guarded by mutexes in objects the
 * caller passes in.
 */
#include "curation/fact_files.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <iterator>
#include <system_error>

#include "agent/codex.h"
#include "agent/line_reader.h"
#include "agent/transcripts.h"

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/exclusive_write.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"
#include "curation/projects.h"
#include "curation/state_files.h"
#include "files/root.h"
#include "workspace/document_head.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlugChars = 60;
constexpr std::size_t kMaxCardIds = 3;
constexpr std::size_t kMaxCardIdChars = 80;
constexpr std::size_t kSourceSessionChars = 80;
constexpr int kLabelLines = 30;

// A text as a sorted set of word hashes without repeats; `is_near_duplicate_of` merges two such
// sets in step and needs that order. `slugify` cuts at 60 characters, so words beyond that take no
// part.
SlugWords slug_words(std::string_view text) {
  SlugWords words;
  const std::string slug = slugify(text);
  std::size_t start = 0;
  while (start < slug.size()) {
    std::size_t dash = slug.find('-', start);
    if (dash == std::string::npos) dash = slug.size();
    if (dash > start)
      words.push_back(
          std::hash<std::string_view>{}(std::string_view(slug).substr(start, dash - start)));
    start = dash + 1;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

bool card_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The shortest decimal text that reads back to the same number, without an
// exponent; a whole number without a decimal point.
std::string plain_number(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Each line gets its own mark, so the whole text stays one Markdown quote: the lines "a", "" and
// "b" become "> a", "> " and "> b". An empty quote still leaves a lone ">".
std::string quote_block(std::string_view quote) {
  const std::string_view trimmed = trim_whitespace(quote);
  if (trimmed.empty()) return ">";
  std::string out;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    std::string_view line = trimmed.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!out.empty()) out += '\n';
    out += "> ";
    out += trim_whitespace(line);
    if (end == trimmed.size()) break;
    start = end + 1;
  }
  return out;
}

// Labels a session by the first readable time stamp in its Claude transcript, in local time, as
// "sesja <day.month hour:minute> · Claude Code". Without a Claude store, a transcript or a file
// that opens, the session is tried as a Codex one.
std::optional<std::string> claude_session_label(std::string_view session_id) {
  Result<fs::path> store = claude_projects_dir();
  if (!store.ok()) return codex_session_label(session_id);
  const std::optional<fs::path> dir = find_transcript_in(store.value(), session_id);
  if (!dir) return codex_session_label(session_id);
  FileLineReader reader(*dir);
  if (!reader.is_open()) return codex_session_label(session_id);
  std::string line;
  // Lines that do not parse or lack a time stamp are passed over; the limit keeps a long
  // transcript from being read through. After 30 lines, or at the end of the file, the label goes
  // without a time.
  for (int n = 0; n < kLabelLines; ++n) {
    if (reader.next(line) != LineRead::line) break;
    Result<json::Value> value = json::parse_lenient(line);
    if (!value.ok() || !value.value().is_object()) continue;
    const auto it = value.value().find("timestamp");
    if (it == value.value().end() || !it->is_string()) continue;
    const std::optional<std::time_t> when = rfc3339_secs(it->get_ref<const std::string&>());
    if (!when) continue;
    std::tm local{};
    localtime_r(&*when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m %H:%M", &local);
    return std::string("sesja ") + text + " \u00b7 Claude Code";
  }
  return std::string("sesja \u00b7 Claude Code");
}

// `share_fact_file` joins such a name to a folder, so separators and a leading dot, ".." included,
// are refused; the length rules out a bare extension.
bool plain_fact_name(std::string_view name) {
  return name.size() > 3 && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && !name.starts_with('.') &&
         name.ends_with(".md");
}

fs::path shared_by_me_path(const fs::path& project_dir) {
  return project_dir / ".mervoline" / "shared-by-me.json";
}

void write_shared_by_me(const fs::path& project_dir, const std::vector<std::string>& list) {
  if (!files::make_folders(project_dir.parent_path(), project_dir / ".mervoline").ok()) return;
  (void)files::write_file(project_dir.parent_path(), shared_by_me_path(project_dir),
                          json::dump_compact(json::Value(list)), files::WriteOptions::no_links());
}

}  // namespace

// Splitting at whitespace and joining with single spaces removes line breaks, which keeps a value
// from opening a second head line or closing the head in `session_fact_text`.
std::string one_line(std::string_view text) {
  std::string clean;
  push_without_control_chars(text, clean);
  std::string out;
  for (std::string_view piece : split_whitespace(clean)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::vector<std::string> clean_card_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& raw : ids) {
    // Counts accepted ids only, so rejected or repeated ones use up no place: {"[a1]", "a1", "b
    // c", "d2"} gives a1 and d2.
    if (out.size() == kMaxCardIds) break;
    std::string_view id = trim_whitespace(raw);
    while (!id.empty() && (id.front() == '[' || id.front() == ']')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '[' || id.back() == ']')) id.remove_suffix(1);
    if (id.empty() || id.size() > kMaxCardIdChars) continue;
    if (!std::all_of(id.begin(), id.end(), card_id_char)) continue;
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.emplace_back(id);
  }
  return out;
}

std::vector<SlugWords> slug_word_sets(const std::vector<std::string>& texts) {
  std::vector<SlugWords> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(slug_words(text));
  return out;
}

// Two texts are near duplicates when they share at least half of all the words they use together.
// "cache kept ten minutes" and "cache kept five minutes" share 3 of 5, and 2 * 3 >= 5; sharing 2
// of 6 is not enough. A text with fewer than two distinct words matches nothing.
bool is_near_duplicate_of(std::string_view text, const std::vector<SlugWords>& others) {
  const SlugWords words = slug_words(text);
  if (words.size() < 2) return false;
  for (const SlugWords& theirs : others) {
    // The words both share, counted in one merge of the two sorted sets.
    std::size_t common = 0;
    for (auto a = words.begin(), b = theirs.begin(); a != words.end() && b != theirs.end();) {
      if (*a == *b) ++common;
      // Both comparisons are made before either iterator moves, since afterwards they would look
      // at different words or past the end.
      const bool step_a = *a <= *b;
      const bool step_b = *b <= *a;
      if (step_a) ++a;
      if (step_b) ++b;
    }
    const std::size_t joined = words.size() + theirs.size() - common;
    if (joined > 0 && 2 * common >= joined) return true;
  }
  return false;
}

bool is_near_duplicate(std::string_view text, const std::vector<std::string>& others) {
  return is_near_duplicate_of(text, slug_word_sets(others));
}

std::optional<std::string> agent_session_label(SessionLabelCache& cache,
                                               std::string_view session_id) {
  // The id becomes part of a file lookup, so one that could lead to another folder gets no label
  // and no cache entry.
  if (session_id.empty() || session_id.find('/') != std::string_view::npos ||
      session_id.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string id(session_id);
  {
    std::lock_guard guard(cache.mutex);
    // A missing label is cached as well, so a session without one is not searched for again.
    if (auto it = cache.labels.find(id); it != cache.labels.end()) return it->second;
  }
  // Runs without the lock, as it reads files. Two threads may both look up a new id; the later
  // result then replaces the earlier.
  std::optional<std::string> label = claude_session_label(session_id);
  std::lock_guard guard(cache.mutex);
  cache.labels[id] = label;
  return label;
}

std::string slugify(std::string_view text) {
  std::string chars;
  push_slug_chars(text, chars);
  std::string joined;
  std::size_t start = 0;
  // Drops empty pieces, so runs of dashes become one and the joined text has none at either end:
  // "-a--b-" gives "a-b". The cut to 60 characters comes last and so counts the joined text.
  while (start <= chars.size()) {
    const std::size_t dash = chars.find('-', start);
    const std::size_t end = dash == std::string::npos ? chars.size() : dash;
    if (end > start) {
      if (!joined.empty()) joined += '-';
      joined.append(chars, start, end - start);
    }
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return take_chars(joined, kSlugChars);
}

fs::path private_fact_dir(const fs::path& project_dir) {
  return project_dir / ".mervoline" / "knowledge";
}
fs::path shared_fact_dir(const fs::path& project_dir) { return project_dir / "knowledge"; }

std::vector<std::string> project_fact_statements(const fs::path& project_dir) {
  std::vector<std::string> out;
  for (const fs::path& dir : {shared_fact_dir(project_dir), private_fact_dir(project_dir)}) {
    // Beneath the project: a fact that links out of it is not read.
    Result<std::vector<files::Entry>> entries =
        files::list_folder(project_dir, dir, files::Links::none);
    if (!entries.ok()) continue;
    for (const files::Entry& entry : *entries) {
      if (fs::path(entry.name).extension() != ".md" || !entry.is_file()) continue;
      Result<std::string> text = files::read_text(project_dir, dir / entry.name);
      if (!text.ok()) continue;
      out.push_back(first_content_line(text.value()));
    }
  }
  return out;
}

// The name is free only at this moment and nothing reserves it, hence the loop in
// `write_fact_file`. A taken "<date>-cache.md" leads to "<date>-cache-1.md", then to
// "<date>-cache-2.md".
std::string free_fact_file_name(const fs::path& project_dir, std::string_view date,
                                std::string_view statement) {
  const std::string stem = std::string(date) + "-" + slugify(statement);
  const fs::path private_dir = private_fact_dir(project_dir);
  const fs::path shared_dir = shared_fact_dir(project_dir);
  for (unsigned counter = 0;; ++counter) {
    std::string name = counter == 0 ? stem + ".md" : stem + "-" + std::to_string(counter) + ".md";
    std::error_code ec;
    // Looks at the entry itself and not at a link's target, so a dangling link counts as taken.
    // Both folders are checked, which keeps a new private fact from bearing the name of a shared
    // one.
    if (!fs::exists(fs::symlink_status(private_dir / name, ec)) &&
        !fs::exists(fs::symlink_status(shared_dir / name, ec))) {
      return name;
    }
  }
}

// `captured` and `origin` go into the head unchanged and have to be single lines; the fact's own
// texts are cleaned first.
std::string session_fact_text(SessionLabelCache& labels, const Fact& fact,
                              std::string_view captured, const std::optional<std::string>& author,
                              std::string_view origin) {
  std::string out = "---\nkind: " + one_line(fact.kind) +
                    "\nimportance: " + plain_number(fact.importance) +
                    "\nsource_session: " + take_id_chars(fact.sid, kSourceSessionChars) + "\n";
  const std::optional<std::string> label =
      fact.label ? fact.label : agent_session_label(labels, fact.sid);
  if (label && !one_line(*label).empty()) out += "source_label: " + one_line(*label) + "\n";
  const std::vector<std::string> cards = clean_card_ids(fact.corrects);
  if (!cards.empty()) {
    out += "corrects: ";
    for (std::size_t i = 0; i < cards.size(); ++i) out += (i ? ", " : "") + cards[i];
    out += "\n";
  }
  // `share_fact_file` searches for exactly "visibility: private", so the wording has to match
  // there.
  out += "visibility: private\ncaptured: " + std::string(captured) + "\n";
  if (author && !one_line(*author).empty()) out += "author: " + one_line(*author) + "\n";
  out += "origin: " + std::string(origin) + "\n---\n\n" + one_line(fact.statement) + "\n\n" +
         quote_block(fact.quote) + "\n";
  return out;
}

Result<std::string> write_fact_file(const fs::path& root, std::string_view project,
                                    std::string_view date, std::string_view statement,
                                    std::string_view content) {
  MVL_ASSIGN_OR_RETURN(const fs::path project_dir, project_folder(root, project));
  const fs::path dir = private_fact_dir(project_dir);
  std::error_code ec;
  MVL_TRY(files::make_folders(root, dir));
  MVL_TRY(check_write_target(root, dir));
  // A name taken between the choice and the write moves on to the next one.
  for (;;) {
    std::string name = free_fact_file_name(project_dir, date, statement);
    Status created = files::create_new_file(root, dir / name, content);
    if (created.ok()) return name;
    // With no entry of that name the failure has another cause, and trying again might never end;
    // otherwise the next round finds the name taken and picks a later one.
    if (!fs::exists(fs::symlink_status(dir / name, ec))) return std::move(created).take_error();
  }
}

Result<std::string> write_session_fact_file(SessionLabelCache& labels, const fs::path& root,
                                            const DigestProposal& proposal, const Fact& fact,
                                            std::string_view captured,
                                            const std::optional<std::string>& author,
                                            std::string_view origin) {
  return write_fact_file(root, proposal.project, proposal.date, fact.statement,
                         session_fact_text(labels, fact, captured, author, origin));
}

// A decision without a file, or a file already gone, is a success, so the call can be repeated.
Status remove_fact_file(const fs::path& root, std::string_view project,
                        const FactDecision& decision) {
  if (!decision.file) return ok_status();
  const std::string& name = *decision.file;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.starts_with('.')) {
    return Error{"bad_fact_file"};
  }
  MVL_ASSIGN_OR_RETURN(const fs::path project_dir, project_folder(root, project));
  const fs::path file = (decision.decision == "share" ? shared_fact_dir(project_dir)
                                                      : private_fact_dir(project_dir)) /
                        name;
  Status removed = files::remove_file(root, file);
  if (!removed.ok() && removed.code() == ErrorCode::not_found) return ok_status();
  return removed;
}

Status share_fact_file(KnowledgeListsLock& lists, const fs::path& root, std::string_view project,
                       std::string_view name, std::string_view target, std::uint64_t now_secs) {
  if (!plain_fact_name(name) || !plain_fact_name(target)) return Error{"bad_fact_file"};
  MVL_ASSIGN_OR_RETURN(const fs::path project_dir, project_folder(root, project));
  const fs::path source = private_fact_dir(project_dir) / std::string(name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec))) return Error{"fact_gone"};
  MVL_ASSIGN_OR_RETURN(std::string text, files::read_text(root, source));
  const std::string shared_mark = "visibility: team\nshared_at: " + std::to_string(now_secs);
  if (const std::size_t at = text.find("visibility: private"); at != std::string::npos) {
    text.replace(at, std::string_view("visibility: private").size(), shared_mark);
  }
  const fs::path shared_dir = shared_fact_dir(project_dir);
  MVL_TRY(files::make_folders(root, shared_dir));
  const fs::path shared = shared_dir / std::string(target);
  if (fs::exists(fs::symlink_status(shared, ec))) return Error{"fact_file_exists"};
  // The shared copy is created before the private file is removed, so a failed write leaves the
  // fact in the private folder.
  Status written = files::create_new_file(root, shared, text);
  if (!written.ok()) {
    if (fs::exists(fs::symlink_status(shared, ec))) return Error{"fact_file_exists"};
    return written;
  }
  MVL_TRY(files::remove_file(root, source));
  add_shared_by_me(lists, project_dir, "knowledge/" + std::string(target));
  return ok_status();
}

// A missing, unreadable or malformed list counts as empty, and a single item that is not text
// discards all of it. Takes no lock itself; `add_shared_by_me` and `unlist_shared_by_me` hold it
// around read and write.
std::vector<std::string> read_shared_by_me(const fs::path& project_dir) {
  Result<std::string> text = files::read_text(project_dir, shared_by_me_path(project_dir),
                                              kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return {};
  Result<json::Value> value = json::parse(text.value());
  if (!value.ok() || !value.value().is_array()) return {};
  std::vector<std::string> out;
  for (const json::Value& item : value.value()) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

void add_shared_by_me(KnowledgeListsLock& lists, const fs::path& project_dir,
                      std::string_view rel_path) {
  // Held from the read to the write, so two changes at once cannot drop each other's entry. This
  // covers only callers that pass the same `lists` object.
  std::lock_guard guard(lists.mutex);
  std::vector<std::string> list = read_shared_by_me(project_dir);
  if (std::find(list.begin(), list.end(), rel_path) == list.end()) list.emplace_back(rel_path);
  write_shared_by_me(project_dir, list);
}

void unlist_shared_by_me(KnowledgeListsLock& lists, const fs::path& project_dir,
                         std::string_view rel_path) {
  std::lock_guard guard(lists.mutex);
  std::vector<std::string> list = read_shared_by_me(project_dir);
  const auto kept = std::remove(list.begin(), list.end(), rel_path);
  // Nothing to take out means no write, so no list file is created for a project that has none.
  if (kept == list.end()) return;
  list.erase(kept, list.end());
  write_shared_by_me(project_dir, list);
}

}  // namespace mvl
