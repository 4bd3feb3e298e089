/*
 * Works out when a project's knowledge digest is due, runs one pass over the pooled projects and
 * keeps the records that later passes decide by. `run_curation_digest` wires the application's
 * services into `run_digest_pass`, which loads the last-digest, failure and nothing maps once,
 * asks `project_turn` about a pooled project, calls the digest and lets `record_outcome` change
 * and save the maps. Idle projects are stamped at the end. The daily schedule compares local
 * calendar days and seconds of the day, not spans of 86,400 seconds.
 */
#include "curation/digest_schedule.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/event_names.h"
#include "core/log.h"
#include "core/unicode.h"
#include "curation/digest.h"
#include "curation/projects.h"
#include "files/root.h"
#include "kwel/client.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDigestSecondOfDay = std::int64_t{kDigestHour} * 3600;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day is the last day of its year and January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years and 719468 shifts day 0 to 1970-01-01. That date
  // runs as y 1969, era 4, yoe 369, doy 306, doe 135080: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t y;
  unsigned m;
  unsigned d;
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t local_day(const std::tm& t) {
  return days_from_civil(std::int64_t{t.tm_year} + 1900, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday));
}

std::int64_t second_of_day(const std::tm& t) {
  return std::int64_t{t.tm_hour} * 3600 + t.tm_min * 60 + t.tm_sec;
}

// The instant of the local date `day` at 18:00:00, checked by converting it
// back: none when that local time does not exist (or is out of range).
std::optional<std::uint64_t> local_digest_time(std::int64_t day) {
  const CivilDate date = civil_from_days(day);
  std::tm want{};
  want.tm_year = static_cast<int>(date.y - 1900);
  want.tm_mon = static_cast<int>(date.m) - 1;
  want.tm_mday = static_cast<int>(date.d);
  want.tm_hour = static_cast<int>(kDigestHour);
  want.tm_isdst = -1;
  std::tm probe = want;
  const std::time_t t = std::mktime(&probe);
  if (t == static_cast<std::time_t>(-1) || t <= 0) return std::nullopt;
  const std::optional<std::tm> back = local_time_of_unix(static_cast<std::uint64_t>(t));
  // mktime turns a local time skipped by a clock change into a nearby one rather than failing, so
  // only the way back shows whether the day and 18:00:00 survived.
  if (!back || local_day(*back) != day || second_of_day(*back) != kDigestSecondOfDay) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(t);
}

void write_digest_last(const fs::path& workspace, const DigestTimes& last) {
  (void)save_digest_last(workspace, last);
}

void store_failures(const fs::path& workspace, EventSink& events, const DigestFailures& failures) {
  (void)save_digest_failures(workspace, failures);
  events::emit(events, events::kBackgroundChanged);
}

// The pool's project names in listing order: `<name>.json` files whose
// stem is valid text.
std::vector<std::string> pool_projects(const fs::path& workspace) {
  std::vector<std::string> names;
  for (const fs::path& path :
       files::entry_paths(workspace, digest_pool_file(workspace, "pool").parent_path())) {
    if (path.extension() != ".json") continue;
    std::string stem = path.stem().string();
    if (stem.empty() || !unicode::is_valid_utf8(stem)) continue;
    names.push_back(std::move(stem));
  }
  return names;
}

std::uint64_t now_of(const Clock& clock) { return clock.unix_secs().value_or(0); }

}  // namespace

std::optional<std::tm> local_time_of_unix(std::uint64_t secs) {
  if (secs == 0 || secs > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const auto t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local;
}

bool digest_due(std::uint64_t last, std::uint64_t now, std::uint64_t interval_hours) {
  if (interval_hours != kDailyDigestInterval) {
    if (last == 0) return true;
    // A last digest in the future, after the clock was set back, counts as no time passed. An
    // interval of 0 gives a span of 0, so it is due at once, and one too large to multiply is held
    // at the maximum.
    const std::uint64_t since = now > last ? now - last : 0;
    const std::uint64_t span =
        interval_hours > UINT64_MAX / 3600 ? UINT64_MAX : interval_hours * 3600;
    return since >= span;
  }
  const std::optional<std::tm> now_local = local_time_of_unix(now);
  if (!now_local) return false;
  const std::int64_t now_second = second_of_day(*now_local);
  // A project never digested waits for 18:00 instead of being due at any hour.
  if (last == 0) return now_second >= kDigestSecondOfDay;
  std::int64_t cutoff_day = local_day(*now_local);
  // The cutoff is the latest 18:00 already reached. At 10:00 it is yesterday's, so a last digest
  // at 17:59 yesterday is due and one at 18:05 yesterday is not; a digest stamped exactly 18:00:00
  // also counts as done.
  if (now_second < kDigestSecondOfDay) --cutoff_day;
  const std::optional<std::tm> last_local = local_time_of_unix(last);
  if (!last_local) return true;
  return std::make_tuple(local_day(*last_local), second_of_day(*last_local)) <
         std::make_tuple(cutoff_day, kDigestSecondOfDay);
}

std::uint64_t next_digest_secs(std::uint64_t now, std::uint64_t interval_hours,
                               std::uint64_t last) {
  if (interval_hours != kDailyDigestInterval) {
    const std::uint64_t span =
        interval_hours > UINT64_MAX / 3600 ? UINT64_MAX : interval_hours * 3600;
    const std::uint64_t floor = now < span ? 0 : now - span;
    // The floor keeps the answer from lying in the past. With 6 hours, a digest 2 hours ago gives
    // now + 4 hours, while one 10 hours ago is raised to now - 6 hours and gives now.
    const std::uint64_t base = std::max(last, floor);
    return base > UINT64_MAX - span ? UINT64_MAX : base + span;
  }
  const std::optional<std::tm> now_local = local_time_of_unix(now);
  if (!now_local) return 0;
  std::int64_t day = local_day(*now_local);
  // Before 18:00 the period that began yesterday is still running, so day + 1 is today; from
  // 18:00:00 on it is tomorrow. `last` plays no part in the daily schedule.
  if (second_of_day(*now_local) < kDigestSecondOfDay) --day;
  return local_digest_time(day + 1).value_or(0);
}

std::uint64_t digest_backoff_secs(std::uint32_t count) {
  const std::uint32_t n = std::max<std::uint32_t>(count, 1);
  // The shift is limited before it is made, so a large count cannot overflow. Counts 1 to 5 give
  // 1, 2, 4, 8 and 16 hours; from 6 on the 32 hours are cut to 24.
  const std::uint64_t secs = std::uint64_t{3600} << std::min<std::uint32_t>(n - 1, 5);
  return std::min<std::uint64_t>(secs, 86400);
}

bool digest_backing_off(const DigestFailure& failure, std::uint64_t now) {
  const std::uint64_t since = now > failure.at ? now - failure.at : 0;
  return since < digest_backoff_secs(failure.count);
}

std::string digest_failure_record_text(const Error& error) {
  if (error.code == ErrorCode::reply_malformed) return std::string(kReplyMalformed);
  return error.message;
}

bool digest_screening_used(const AppConfig& config) {
  // An unset mode follows the digest switch: kwel while `curation_digest` is on, off otherwise.
  const BackgroundAnalysis mode = config.background_analysis.value_or(
      config.curation_digest ? BackgroundAnalysis::kwel : BackgroundAnalysis::off);
  return mode == BackgroundAnalysis::kwel && (config.kwel_notice_seen || config.kwel_notice_shown);
}

std::vector<ProjectCurationStatus> collect_project_curation_status(
    const std::vector<ProjectEntry>& projects, const DigestTimes& nothing, const DigestTimes& last,
    const DigestFailures& failures) {
  std::vector<ProjectCurationStatus> rows;
  rows.reserve(projects.size());
  for (const ProjectEntry& project : projects) {
    ProjectCurationStatus row;
    row.name = project.name;
    row.path = unicode::lossy_utf8(project.path.string());
    row.curation = project_curation_on(project.path);
    if (auto it = last.find(project.name); it != last.end()) row.last_digest_secs = it->second;
    if (auto it = failures.find(project.name); it != failures.end()) {
      row.failed = it->second.error;
      const std::uint64_t backoff = digest_backoff_secs(it->second.count);
      // The first second at which `digest_backing_off` is false again for this failure. The row
      // goes on showing the failure after it, because a pass erases the entry only after a digest
      // that did not fail.
      row.retry_secs = it->second.at > UINT64_MAX - backoff ? UINT64_MAX : it->second.at + backoff;
    }
    row.nothing = nothing.contains(project.name);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ProjectCurationStatus> read_digest_last(const fs::path& workspace) {
  return collect_project_curation_status(list_projects(workspace), load_digest_nothing(workspace),
                                         load_digest_last(workspace),
                                         load_digest_failures(workspace));
}

namespace {

// What a pass reads of the workspace's digest records and changes as it goes.
struct DigestRecords {
  DigestTimes last;
  DigestFailures failures;
  DigestTimes nothing;
};

// The curator's working folder, made when there is something to digest.
fs::path curator_working_dir(const DigestPassInputs& in, const std::vector<std::string>& pool) {
  // An empty path tells `run_digest_pass` to digest nothing; the pools stay as they are and only
  // idle projects are stamped.
  if (pool.empty() || !in.working_dir) return {};
  Result<fs::path> made = in.working_dir();
  if (made.ok()) return std::move(made).value();
  log_line("[curation] no working folder for the curator: {}", made.error());
  return {};
}

enum class Turn { digest, skip, stop };

// Whether the project is digested now: due (or asked for), not backing off
// after its own failure; the whole pass stops while the agent backs off.
Turn project_turn(const DigestPassInputs& in, const DigestRecords& records,
                  const std::string& project, std::uint64_t now, std::uint64_t interval) {
  const auto last_it = records.last.find(project);
  // `asked` skips this test alone; both back-offs below still apply.
  if (!in.asked && !digest_due(last_it == records.last.end() ? 0 : last_it->second, now, interval))
    return Turn::skip;
  if (auto it = records.failures.find(project);
      it != records.failures.end() && digest_backing_off(it->second, now))
    return Turn::skip;
  // Checked after the project's own back-off, so a project skipped for itself does not end the
  // pass; the first one that could run does.
  if (auto it = records.failures.find(std::string(kAgentFailureKey));
      it != records.failures.end() && digest_backing_off(it->second, now))
    return Turn::stop;
  return Turn::digest;
}

// Records one project's digest: a proposal, nothing worth one, or a
// failure (the agent's own failure stops the pass: answers false).
bool record_outcome(const DigestPassInputs& in, const fs::path& workspace, DigestRecords& records,
                    const std::string& project, const DigestRequest& request,
                    const Result<bool>& outcome, std::uint64_t now) {
  if (outcome.ok() && outcome.value()) {
    if (mark_digest_nothing(records.nothing, project, true, now))
      (void)save_digest_nothing(workspace, records.nothing);
    log_line("[curation] digest gotowy: {}", project);
    // Both erases run before the test, so neither entry is left behind when the first one was
    // there. A proposal shows that the agent works, so its back-off ends for the other projects
    // too.
    const bool had_project = records.failures.erase(project) > 0;
    const bool had_agent = records.failures.erase(std::string(kAgentFailureKey)) > 0;
    if (had_project || had_agent) store_failures(workspace, in.events, records.failures);
    // `now` was read before the digest started. A run begun at 17:59 and finished at 18:05 is
    // stamped 17:59, so the project is due again that evening.
    records.last[project] = now;
    write_digest_last(workspace, records.last);
    events::emit(in.events, events::kCurationChanged);
    return true;
  }
  if (outcome.ok()) {
    mark_digest_nothing(records.nothing, project, false, now);
    (void)save_digest_nothing(workspace, records.nothing);
    // The agent's entry stays: a digest with too little material ends without running the curator
    // and so proves nothing about it.
    if (records.failures.erase(project) > 0) store_failures(workspace, in.events, records.failures);
    records.last[project] = now;
    write_digest_last(workspace, records.last);
    return true;
  }
  const std::string& error = outcome.error();
  log_line("[curation] {}: digest nieudany: {}", project, error);
  // After a failure the last-digest time is left as it was, so a due project stays due and runs
  // again once its back-off ends. An agent failure goes under both keys: one shows in the
  // project's row, the other holds back the whole pass.
  if (request.agent_failed) {
    record_digest_failure(records.failures, project, error, now);
    record_digest_failure(records.failures, kAgentFailureKey, error, now);
    store_failures(workspace, in.events, records.failures);
    return false;
  }
  record_digest_failure(records.failures, project,
                        digest_failure_record_text(outcome.error_record()), now);
  store_failures(workspace, in.events, records.failures);
  return true;
}

// A project with nothing pooled that is due counts as digested now, with
// nothing to show.
void mark_idle_projects(const fs::path& workspace, const std::vector<std::string>& pool,
                        DigestRecords& records, std::uint64_t now, std::uint64_t interval) {
  bool changed = false;
  for (const ProjectEntry& project : list_projects(workspace)) {
    if (!project_curation_on(project.path)) continue;
    // `pool` is the listing from the start of the pass, so a project whose pool was emptied by its
    // digest just now is not stamped as having nothing.
    if (std::find(pool.begin(), pool.end(), project.name) != pool.end()) continue;
    const auto it = records.last.find(project.name);
    if (!digest_due(it == records.last.end() ? 0 : it->second, now, interval)) continue;
    records.last[project.name] = now;
    records.nothing[project.name] = now;
    changed = true;
  }
  if (changed) {
    write_digest_last(workspace, records.last);
    (void)save_digest_nothing(workspace, records.nothing);
  }
}

}  // namespace

bool run_digest_pass(DigestPassInputs in) {
  const FlagGuard pass(in.flags.pass_running);
  if (!pass.acquired()) return false;

  const AppConfig config = in.config.load();
  const fs::path& workspace = config.workspace_root;
  std::error_code ec;
  if (!config.curation_digest || workspace.empty() || !fs::is_directory(workspace, ec)) return true;

  const std::vector<std::string> pool = pool_projects(workspace);
  DigestRecords records{load_digest_last(workspace), load_digest_failures(workspace),
                        load_digest_nothing(workspace)};
  const std::uint64_t interval = config.digest_interval_hours;
  const fs::path working_dir = curator_working_dir(in, pool);
  const bool screening = in.screening && digest_screening_used(config);

  for (const std::string& project : pool) {
    if (!in.digest || working_dir.empty()) break;
    // A pool file names one plain folder of the workspace, never "." or a
    // hidden one.
    Result<fs::path> named = project_folder(workspace, project);
    if (!named.ok()) continue;
    const fs::path folder = std::move(named).value();
    if (!project_curation_on(folder)) continue;
    const std::uint64_t now = now_of(in.clock);
    const Turn turn = project_turn(in, records, project, now, interval);
    if (turn == Turn::skip) continue;
    if (turn == Turn::stop) break;

    // Has to live until the digest returns: the request carries only a pointer to it. Without a
    // context the pointer is null and the digest goes unscreened.
    std::optional<JudgeContext> judge;
    if (screening) judge = in.screening(folder);
    DigestRequest request{workspace, project, working_dir, judge ? &*judge : nullptr, false};
    const Result<bool> outcome = in.digest(request);
    if (!record_outcome(in, workspace, records, project, request, outcome, now)) break;
  }

  mark_idle_projects(workspace, pool, records, now_of(in.clock), interval);
  return true;
}

void run_curation_digest(CommandContext& ctx, bool asked) {
  CurationFlags* flags = ctx.states.find<CurationFlags>();
  if (flags == nullptr) return;
  KwelState* kwel = ctx.states.find<KwelState>();
  ScreeningFactory screening;
  if (kwel != nullptr) {
    // The team's cards are read on first use and shared by the pass's
    // projects.
    auto team = std::make_shared<std::optional<std::vector<ContextItem>>>();
    // The captured references stay valid because the pass runs to its end before this function
    // returns. `team` is a shared pointer so that copies of the function object fill and read one
    // list.
    screening = [&ctx, kwel, team](const fs::path& folder) -> std::optional<JudgeContext> {
      if (!team->has_value()) *team = company_knowledge_items(ctx.config.load());
      return kwel_judge_context(ctx, *kwel, folder, **team);
    };
  }
  DigestRunner digest = [&ctx](DigestRequest& r) {
    return digest_project(ctx, r.workspace, r.project, r.agent_failed, r.working_dir, r.screening);
  };
  run_digest_pass(DigestPassInputs{ctx.config, ctx.clock, ctx.events, *flags, std::move(digest),
                                   std::move(screening), curation_digest_work_dir, asked});
}

}  // namespace mvl
