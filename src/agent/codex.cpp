/*
 * Finds Codex rollout files on disk and turns them into session records, labels and Claude-style
 * transcript lines. A listing walks the store's year, month and day folders, prunes them by date,
 * gathers the .jsonl files and hands each to read_codex_session_meta, which decides on age, origin
 * and working folder. A label instead searches the whole store by the id in the file name, then
 * reads a time stamp. Conversion takes one line at a time and keeps nothing between calls.
 * Unusable input gives an empty result or is skipped.
 */
#include "agent/codex.h"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "agent/line_reader.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;
using namespace std::chrono;

std::optional<fs::path> codex_sessions_dir() {
  const char* home = std::getenv("CODEX_HOME");
  if (home && *home) return fs::path(home) / "sessions";
  std::optional<fs::path> profile = profile_dir();
  if (!profile) return std::nullopt;
  return *profile / ".codex" / "sessions";
}

// The trailing separator is part of the match, so the sessions folder itself does not count, only
// something beneath it. Both separator styles are tried whatever the platform.
bool is_codex_session_path(const fs::path& path) {
  const std::string text = path.string();
  return text.find("/.codex/sessions/") != std::string::npos ||
         text.find("\\.codex\\sessions\\") != std::string::npos;
}

std::optional<std::string> codex_session_id(std::string_view stem) {
  if (stem.size() < 36) return std::nullopt;
  // Only the tail is examined, so whatever precedes the id in the file name is ignored. The dashes
  // at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
  std::string_view tail = stem.substr(stem.size() - 36);
  if ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) return std::nullopt;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = tail[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return std::string(tail);
}

void collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out, int depth) {
  collect_jsonl_below(folder, out, depth, 4);
}

namespace {

// A whole number: optional sign (only '+' when unsigned), digits, within
// the 32-bit range.
std::optional<long long> whole_number(std::string_view text, bool allow_minus) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || (allow_minus && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // At most 11 digits are accepted before the loop, so the sum cannot overflow a long long; the
  // exact 32-bit range is tested afterwards. Leading zeros are harmless: "03" gives 3.
  if (text.empty() || text.size() > 11) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (allow_minus ? (value < INT32_MIN || value > INT32_MAX) : value > UINT32_MAX)
    return std::nullopt;
  return value;
}

struct Entry {
  std::string name;
  fs::path path;
};

// The folders directly in `folder` (links to folders beneath it too), in
// listing order; none when it cannot be listed.
std::vector<Entry> subfolders(const fs::path& folder) {
  std::vector<Entry> found;
  Result<std::vector<files::Entry>> entries = files::list_folder(folder, folder);
  if (!entries.ok()) return found;
  for (const files::Entry& entry : *entries)
    if (entry.is_folder()) found.push_back({entry.name, folder / entry.name});
  return found;
}

// The calendar day in the local time zone. tm_year counts from 1900 and tm_mon from 0, hence the
// two corrections; localtime_r fills the caller's own buffer, so threads do not share a result.
year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
         day{static_cast<unsigned>(local.tm_mday)};
}

using json::member;

// A member of another type counts as absent. Callers compare the result directly with a literal,
// which is simply false when there is no value.
std::optional<std::string> text_member(const json::Value& object, const char* key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

std::optional<SessionFile> read_codex_session_meta(const fs::path& rollout, fs::file_time_type now,
                                                   nanoseconds max_age,
                                                   const std::vector<fs::path>& roots,
                                                   const std::vector<fs::path>& canonical_roots) {
  std::error_code ec;
  const auto written = fs::last_write_time(rollout, ec);
  if (ec) return std::nullopt;
  // A file stamped later than now is kept, since it has no age to measure. The time is tested
  // before the file is opened, so old rollouts cost no reading.
  if (written < now && now - written > max_age) return std::nullopt;

  FileLineReader reader(rollout);
  if (!reader.is_open()) return std::nullopt;
  std::optional<std::string> id;
  std::optional<std::string> cwd;
  std::string line;
  for (int n = 0; n < 60; ++n) {
    // Invalid UTF-8 ends the search, whereas a line that is merely bad JSON is skipped. What was
    // found up to then is still used below.
    if (reader.next(line) != LineRead::line || !unicode::is_valid_utf8(line)) break;
    Result<json::Value> value = json::parse_lenient(line);
    if (!value.ok() || !value->is_object()) continue;
    const std::optional<std::string> type = text_member(*value, "type");
    if (type == "session_meta" || type == "turn_context") {
      const json::Value* payload = member(*value, "payload");
      // The fields may sit in a payload object or directly on the record; both shapes are read
      // alike.
      const json::Value& item = payload ? *payload : *value;
      if (type == "session_meta") {
        const std::optional<std::string> originator = text_member(item, "originator");
        if (originator && ascii_iequals(*originator, "claude code")) return std::nullopt;
        if (text_member(item, "source") == "exec") return std::nullopt;
        // A session_meta value replaces an earlier one, while a turn_context only fills a missing
        // folder. With turn_context "/a" first and then session_meta with an id and "/b", the
        // folder becomes "/b".
        if (auto v = text_member(item, "id")) id = v;
        if (auto v = text_member(item, "cwd")) cwd = v;
      } else if (!cwd) {
        if (auto v = text_member(item, "cwd")) cwd = v;
      }
    }
    // Reading stops once both are known, so later records can neither change them nor rule the
    // session out.
    if (id && cwd) break;
  }
  // The id can be recovered from the file name, but nothing stands in for the working folder:
  // without one the rollout is dropped.
  if (!id) id = codex_session_id(rollout.stem().string());
  if (!id || !cwd) return std::nullopt;
  if (!lies_under_roots(fs::path(*cwd), roots, canonical_roots)) return std::nullopt;
  return SessionFile{*id, rollout, fs::path(*cwd)};
}

std::vector<SessionFile> list_codex_sessions(const fs::path& store,
                                             const std::vector<fs::path>& roots,
                                             nanoseconds max_age) {
  // Whole days, rounded down: 36 hours count as 1. With 30 days on 10 March 2025 the cutoff is 37
  // days back, 1 February 2025. The extra week leaves room for sessions begun in an older folder
  // but written to recently; the file's own time decides later.
  const long long age_days = duration_cast<seconds>(max_age).count() / 86400;
  const year_month_day cutoff{sys_days{local_today()} - days{age_days + 7}};

  std::vector<fs::path> to_scan;
  for (const Entry& y : subfolders(store)) {
    const std::optional<long long> year_number = whole_number(y.name, true);
    // A folder whose name is not a number cannot be dated, so it is searched whole instead of
    // being skipped. The same holds for months and days below.
    if (!year_number) {
      to_scan.push_back(y.path);
      continue;
    }
    // Only the year is compared here, which saves listing the months of years that are certainly
    // too old.
    if (*year_number < static_cast<int>(cutoff.year())) continue;
    for (const Entry& m : subfolders(y.path)) {
      const std::optional<long long> month_number = whole_number(m.name, false);
      if (!month_number) {
        to_scan.push_back(m.path);
        continue;
      }
      for (const Entry& d : subfolders(m.path)) {
        const std::optional<long long> day_number = whole_number(d.name, false);
        // The bounds come before the narrowing to calendar types, which hold only small numbers. A
        // folder such as month 13, or 31 February, forms no valid date and is searched; the cutoff
        // day itself is searched too.
        if (day_number && *month_number <= 12 && *day_number <= 31) {
          const year_month_day date{year{static_cast<int>(*year_number)},
                                    month{static_cast<unsigned>(*month_number)},
                                    day{static_cast<unsigned>(*day_number)}};
          if (date.ok() && date < cutoff) continue;
        }
        to_scan.push_back(d.path);
      }
    }
  }

  std::vector<fs::path> rollouts;
  for (const fs::path& folder : to_scan) collect_jsonl_files(folder, rollouts, 0);
  // The walk above collects folders only, so rollouts lying directly in the store need this
  // separate pass.
  if (Result<std::vector<files::Entry>> top = files::list_folder(store, store); top.ok()) {
    for (const files::Entry& entry : *top)
      if (!entry.is_folder() && entry.name.ends_with(".jsonl"))
        rollouts.push_back(store / entry.name);
  }

  // One instant and one set of resolved roots serve the whole listing, so every file is judged by
  // the same age limit.
  const auto now = fs::file_time_type::clock::now();
  const std::vector<fs::path> canonical_roots = canonicalize_all(roots);
  std::vector<SessionFile> sessions;
  for (const fs::path& file : rollouts) {
    if (auto session = read_codex_session_meta(file, now, max_age, roots, canonical_roots))
      sessions.push_back(std::move(*session));
  }
  return sessions;
}

namespace {

// Reads exactly n decimal digits at a position, checking the length first so that no index runs
// past the end. On failure the output may hold a partial number and must not be used.
bool digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  if (at + n > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// An RFC 3339 date and time ("T", "t" or a blank between, a zone offset or
// "Z") as seconds since the epoch.
std::optional<std::time_t> parse_rfc3339(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // 20 is the length of the shortest accepted form, "2025-03-04T10:00:00Z". Once this test has
  // passed, the fixed positions up to 19 can be indexed without further length checks.
  if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
      !digits(text, 17, 2, s))
    return std::nullopt;
  std::size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    // The fraction must have at least one digit; its value is dropped, so "10:00:00.9Z" gives the
    // same second as "10:00:00Z".
    ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[i] == 'Z' || text[i] == 'z') {
    ++i;
  } else if (text[i] == '+' || text[i] == '-') {
    int oh = 0, om = 0;
    if (!digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' ||
        !digits(text, i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted at the end, because a zone ahead of UTC shows a later clock.
    // "10:00:00+02:00" gives 7200 and so 08:00:00 UTC.
    offset = (oh * 60 + om) * 60 * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Second 60 is admitted for leap seconds and counts as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto day_seconds = sys_days{date}.time_since_epoch().count() * 86400LL;
  return static_cast<std::time_t>(day_seconds + h * 3600 + mi * 60 + s - offset);
}

}  // namespace

std::optional<std::time_t> rfc3339_secs(std::string_view text) { return parse_rfc3339(text); }

std::optional<std::string> codex_session_label(std::string_view session_id) {
  std::optional<fs::path> store = codex_sessions_dir();
  if (!store) return std::nullopt;
  std::vector<fs::path> files;
  collect_jsonl_files(*store, files, 0);
  const fs::path* rollout = nullptr;
  for (const fs::path& file : files) {
    // The id in the file name is compared exactly, including letter case; a name without a UUID
    // matches nothing. The first match in listing order wins, and the pointer stays valid because
    // the list no longer changes.
    if (codex_session_id(file.stem().string()) == session_id) {
      rollout = &file;
      break;
    }
  }
  if (!rollout) return std::nullopt;
  FileLineReader reader(*rollout);
  if (!reader.is_open()) return std::nullopt;
  std::string line;
  for (int n = 0; n < 10; ++n) {
    if (reader.next(line) != LineRead::line || !unicode::is_valid_utf8(line)) break;
    Result<json::Value> value = json::parse_lenient(line);
    if (!value.ok()) continue;
    const std::optional<std::string> stamp = text_member(*value, "timestamp");
    if (!stamp) continue;
    const std::optional<std::time_t> when = parse_rfc3339(*stamp);
    if (!when) continue;
    std::tm local{};
    localtime_r(&*when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m %H:%M", &local);
    return std::string("sesja ") + text + " · Codex";
  }
  // The rollout exists, but none of the lines read held a usable time stamp, so the label goes
  // without one.
  return std::string("sesja · Codex");
}

bool is_codex_preamble(std::string_view text) {
  // Only the beginning counts, after leading white space and with letter case respected; the same
  // markers later in a text do not make it a preamble.
  text = trim_start_whitespace(text);
  for (std::string_view prefix :
       {"<environment_context", "<user_instructions", "<image", "</image>", "<skills_instructions",
        "# AGENTS.md instructions for"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> codex_text_parts(const json::Value& parts) {
  std::vector<std::string> kept;
  if (!parts.is_array()) return kept;
  for (const json::Value& part : parts) {
    // The typed and answered text only: a reasoning part (or its summary)
    // is the model's working, not its answer.
    const std::optional<std::string> kind = text_member(part, "type");
    // A part without a type passes this test and is kept if it has text.
    if (kind && (kind->find("reasoning") != std::string::npos || *kind == "summary_text")) continue;
    const std::optional<std::string> text = text_member(part, "text");
    if (!text || trim_whitespace(*text).empty() || is_codex_preamble(*text)) continue;
    kept.push_back(*text);
  }
  return kept;
}

std::string codex_message_text(const json::Value& content) {
  if (content.is_string()) {
    const auto& text = content.get_ref<const std::string&>();
    return is_codex_preamble(text) ? std::string() : text;
  }
  if (!content.is_array()) return {};
  std::string joined;
  // Blank and preamble parts are already gone, so the joined text has no empty lines on their
  // account. The kept parts themselves are not trimmed.
  for (const std::string& part : codex_text_parts(content)) {
    if (!joined.empty()) joined += '\n';
    joined += part;
  }
  return joined;
}

std::optional<std::string> read_codex_transcript(std::string_view line) {
  Result<json::Value> value = json::parse_lenient(line);
  if (!value.ok()) return std::nullopt;
  // Points into the parsed value, either at the whole line or at its payload, so that value must
  // outlive it.
  const json::Value* item = &*value;
  if (text_member(*value, "type") == "response_item") {
    item = member(*value, "payload");
    if (!item) return std::nullopt;
  }
  const std::optional<std::string> type = text_member(*item, "type");
  if (!type) return std::nullopt;
  json::Value out;
  if (*type == "function_call" || *type == "custom_tool_call" || *type == "local_shell_call") {
    const std::string name = text_member(*item, "name").value_or("tool");
    // Only the tool's name is carried over; the input is an empty object whatever arguments the
    // call had.
    out = {{"type", "assistant"},
           {"message",
            {{"role", "assistant"},
             {"content",
              json::Value::array(
                  {{{"input", json::Value::object()}, {"name", name}, {"type", "tool_use"}}})}}}};
  } else if (*type == "message") {
    const std::optional<std::string> role = text_member(*item, "role");
    const json::Value* content = member(*item, "content");
    if (!role || !content) return std::nullopt;
    const std::string text(trim_whitespace(codex_message_text(*content)));
    // A message made up only of preambles or reasoning ends here and yields no line.
    if (text.empty()) return std::nullopt;
    if (*role == "user") {
      // User text becomes a plain string, while assistant text becomes an array with one text
      // part.
      out = {{"type", "user"}, {"message", {{"content", text}, {"role", "user"}}}};
    } else if (*role == "assistant") {
      out = {{"type", "assistant"},
             {"message",
              {{"content", json::Value::array({{{"text", text}, {"type", "text"}}})},
               {"role", "assistant"}}}};
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return json::dump_compact(out);
}

}  // namespace mvl
