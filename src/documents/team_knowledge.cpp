/*
 * Lists the Markdown notes of a project's `knowledge` folder whose front matter names an author
 * other than the user, each with a moment to sort by. For a note's head, a numeric `shared_at`
 * gives the moment directly; failing that, `captured` is parsed to a day and the last second of
 * that local day is used. The helpers answer bad values with none, and a note left without an
 * author or a moment is skipped, so one bad file never stops the listing.
 */
#include "documents/team_knowledge.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <system_error>

#include "core/text.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// A signed 64-bit decimal: an optional sign and digits only.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Only one sign may lead: "+-5" leaves "-5" here and is refused, as are "" and "-".
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // `from_chars` reads a minus but not a plus, so the plus has to go first. A value beyond 64 bits
  // then comes back as an error and gives none.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The civil date of a day count since 1970-01-01 (H. Hinnant's algorithm).
std::optional<Day> day_from_count(std::int64_t days) {
  // A billion days is about 2.7 million years, so within this bound the year fits an `int` and the
  // sums below cannot overflow.
  if (days > 1'000'000'000LL || days < -1'000'000'000LL) return std::nullopt;
  // Shifts the count to start at 0000-03-01, which puts the leap day at the end of a year. Day 0
  // gives z = 719468, era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Day{static_cast<int>(y), m, d};
}

// 23:59:59 local time on `day`; none when that time does not exist there.
std::optional<std::int64_t> local_day_end(const Day& day) {
  std::tm tm{};
  tm.tm_year = day.year - 1900;
  tm.tm_mon = static_cast<int>(day.month) - 1;
  tm.tm_mday = static_cast<int>(day.day);
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  // Lets `mktime` decide whether summer time applies on that day. It also rewrites `tm`, so a day
  // such as 31 April turns into 1 May and fails the comparison below.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (tm.tm_hour != 23 || tm.tm_min != 59 || tm.tm_sec != 59 ||
      tm.tm_mday != static_cast<int>(day.day))
    return std::nullopt;  // normalised: the time was skipped by a clock change
  return static_cast<std::int64_t>(t);
}

std::optional<std::string> scalar(const FrontMatter& front, const std::string& key) {
  const auto it = front.scalars.find(key);
  if (it == front.scalars.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<Day> parse_captured_date(std::string_view text) {
  text = trim_whitespace(text);
  if (text.size() > 1 && text.front() == 'd') {
    // A "d" without a valid number after it is not refused here but falls through to the date
    // prefix.
    if (std::optional<std::int64_t> n = signed_decimal(text.substr(1))) return day_from_count(*n);
  }
  return parse_date_prefix(text);
}

std::vector<TeamKnowledgeNote> new_team_knowledge(const ProjectEntry& project,
                                                  const std::vector<std::string>& aliases,
                                                  std::int64_t now) {
  std::vector<TeamKnowledgeNote> notes;
  const fs::path folder = project.path / "knowledge";
  const auto listed = files::list_folder(project.path, folder);
  for (const files::Entry& entry : listed.ok() ? *listed : std::vector<files::Entry>{}) {
    const fs::path path = folder / entry.name;
    const std::string file = path_text(path.filename());
    if (path_text(path.extension()) != ".md" || file.empty() || file.front() == '.') continue;
    if (entry.is_folder()) continue;
    const std::optional<std::string> head = read_file_head(project.path, path);
    if (!head) continue;
    const std::optional<FrontMatter> front = parse_front_matter(*head);
    if (!front) continue;
    const std::optional<std::string> author = scalar(*front, "author");
    // A note without an author is left out as well, since it cannot be told from the user's own.
    if (!author || trim_whitespace(*author).empty() || is_me(*author, aliases)) continue;
    const std::optional<std::string> captured_text = scalar(*front, "captured");
    const std::optional<Day> captured =
        captured_text ? parse_captured_date(*captured_text) : std::nullopt;
    std::optional<std::int64_t> moment;
    if (const auto shared = scalar(*front, "shared_at"))
      moment = signed_decimal(trim_whitespace(*shared));
    if (!moment && captured) moment = local_day_end(*captured);
    if (!moment) continue;
    TeamKnowledgeNote note;
    note.project = project.name;
    note.file = file;
    note.path = path_text(path);
    note.author = *author;
    note.statement = first_content_line(*head);
    if (captured) note.captured = format_day(*captured);
    note.kind = scalar(*front, "kind");
    // A note captured today would otherwise carry 23:59:59 of today, which is still ahead of
    // `now`.
    note.ts = std::min(now, *moment);
    const std::optional<std::string> session = scalar(*front, "source_session");
    note.from_session = session && !trim_whitespace(*session).empty();
    notes.push_back(std::move(note));
  }
  std::sort(notes.begin(), notes.end(), [](const TeamKnowledgeNote& a, const TeamKnowledgeNote& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.file < b.file;
  });
  return notes;
}

}  // namespace mvl
