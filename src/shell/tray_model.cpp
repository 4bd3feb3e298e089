/*
 * Turns the configuration and the background status into the texts of the tray, without touching
 * the tray itself. Constant tables hold the entries; `tray_refresh_texts` picks either the fixed
 * texts for a missing workspace or the status lines, and `tray_item_text` then finds the text for
 * an item's id. The line helpers test their conditions in order of priority and return at the
 * first match, so moving a test changes what is shown.
 */
#include "shell/tray_model.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/clock.h"
#include "commands/documents/day.h"
#include "files/root.h"
#include "i18n/i18n.h"
#include "kwel/client.h"
#include "workspace/documents.h"

namespace mvl {
namespace {

// The size is written out: one entry too many does not compile, while one too few leaves a blank
// entry at the end.
constexpr std::array<TrayEntry, 12> kMenu{{
    {"st_scan", "tray.scanFirst", false},
    {"st_curation", "tray.curationPending", false},
    {"st_analysis", "tray.analysisPending", false},
    {"st_projects", "tray.projectsPending", false},
    {"st_pending", "tray.nothingPending", false},
    {"", "", false},
    {"open_app", "tray.openApp", true},
    {"open_today", "tray.openToday", true},
    {"open_inbox", "tray.openInbox", true},
    {"scan_now", "tray.scanNow", true},
    {"", "", false},
    {"quit", "tray.quit", true},
}};

constexpr std::array<TrayEntry, 4> kAccount{{
    {"sync_now", "tray.syncNow", true},
    {"settings", "tray.cloudSettings", true},
    {"open_folder", "tray.openFolder", true},
    {"open_obsidian", "tray.openObsidian", true},
}};

// Each id here needs a branch in `tray_item_text`; without one the lookup gives no text for it.
constexpr std::array<std::string_view, 10> kRefreshed{
    "st_scan",    "st_curation", "st_analysis", "st_projects", "st_pending",
    "open_today", "open_inbox",  "open_app",    "scan_now",    "quit"};

// From this age on a moment reads as its day, as in the views.
constexpr std::uint64_t kRelativeDaysSecs = 7 * 86400;

// Uses `localtime_r` with its own buffer because `localtime` shares one between threads. None when
// the moment cannot be converted, which callers must handle.
std::optional<std::tm> local_parts(std::uint64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return std::nullopt;
  return parts;
}

std::string ago(std::uint64_t then, std::uint64_t now, std::string_view locale) {
  return past_moment_text(then, now, locale);
}

std::string scan_line(const BackgroundStatus& s, std::uint64_t now, std::string_view locale) {
  if (!s.scan_enabled) return translate(locale, "tray.scanOff");
  // Zero means no scan so far; without this test it would be shown as a moment in 1970.
  if (s.last_scan_secs == 0) return translate(locale, "tray.scanFirst");
  return translate(locale, "tray.scanAgo", {{"ago", ago(s.last_scan_secs, now, locale)}});
}

std::string curation_line(const BackgroundStatus& s, std::uint64_t now, std::string_view locale) {
  // Tested before the setting, so a digest still under way is shown even after digests were turned
  // off.
  if (s.digest_running) return translate(locale, "tray.curationRunning");
  if (!s.digest_enabled) return translate(locale, "tray.curationOff");
  if (s.curated_projects > 0) {
    // Stays empty when no outcome and no time is known; the line then shows only the count. A
    // failure takes precedence over an empty result, and both over the time.
    std::string last;
    if (s.digest_failed > 0) {
      last = translate(locale, "tray.curationFailed");
    } else if (s.digest_nothing) {
      last = translate(locale, "tray.curationNothing");
    } else if (s.last_digest_secs > 0) {
      last =
          translate(locale, "tray.curationLast", {{"ago", ago(s.last_digest_secs, now, locale)}});
    }
    return translate(locale, "tray.curation", {{"count", s.curated_projects}, {"last", last}});
  }
  // Reached only without curated projects; this tells projects that exist but are not curated from
  // having none at all.
  if (s.live_projects > 0) return translate(locale, "tray.curationOffProjects");
  return translate(locale, "tray.curationNoProjects");
}

std::string analysis_line(const BackgroundStatus& s, std::string_view locale) {
  // When kwel is chosen but not usable, the tests below decide. With 2 curated projects, digests
  // enabled and none running, the label is then `bg.labelAgent`.
  if (s.mode == BackgroundAnalysis::kwel && s.kwel_usable) return translate(locale, "bg.labelKwel");
  if (s.mode == BackgroundAnalysis::off) return translate(locale, "bg.labelOff");
  if (s.digest_running) return translate(locale, "bg.labelRunning");
  if (s.curated_projects > 0 && s.digest_enabled) return translate(locale, "bg.labelAgent");
  return translate(locale, "bg.labelOff");
}

std::string projects_line(const BackgroundStatus& s, std::string_view locale) {
  if (s.live_projects == 0) return translate(locale, "tray.projectsNone");
  if (s.today_items == 0) return translate(locale, "tray.projectsQuiet", {{"n", s.live_projects}});
  // Stays empty when nothing is overdue: 3 live projects with 5 items today give n = 3, count = 5
  // and no late part.
  std::string late;
  if (s.overdue_items > 0) late = translate(locale, "tray.projectsLate", {{"n", s.overdue_items}});
  return translate(locale, "tray.projectsNow",
                   {{"n", s.live_projects}, {"count", s.today_items}, {"late", late}});
}

std::string pending_line(const BackgroundStatus& s, std::string_view locale) {
  if (s.work > 0 && s.facts_open > 0) {
    return translate(locale, "tray.pendingBoth", {{"n", s.work}, {"count", s.facts_open}});
  }
  if (s.work > 0) return translate(locale, "tray.pendingWork", {{"n", s.work}});
  if (s.facts_open > 0) return translate(locale, "tray.pendingFacts", {{"count", s.facts_open}});
  return translate(locale, "tray.nothingPending");
}

std::string tooltip(const BackgroundStatus& s, std::string_view locale) {
  if (s.digest_running) return translate(locale, "tray.tooltipRunning");
  if (s.work > 0) return translate(locale, "tray.tooltipWork", {{"n", s.work}});
  return translate(locale, "tray.tooltipIdle");
}

}  // namespace

std::span<const TrayEntry> tray_menu_entries() { return kMenu; }
std::span<const TrayEntry> tray_account_items() { return kAccount; }
std::span<const std::string_view> tray_refreshed_item_ids() { return kRefreshed; }

// The returned view points into `t`, so it must not outlive it. Ids without a changing text, such
// as "sync_now", give none.
std::optional<std::string_view> tray_item_text(const TrayTexts& t, std::string_view id) {
  if (id == "st_scan") return t.scan;
  if (id == "st_curation") return t.curation;
  if (id == "st_analysis") return t.analysis;
  if (id == "st_projects") return t.projects;
  if (id == "st_pending") return t.pending;
  if (id == "open_today") return t.open_today;
  if (id == "open_inbox") return t.open_inbox;
  if (id == "open_app") return t.open_app;
  if (id == "scan_now") return t.scan_now;
  if (id == "quit") return t.quit;
  return std::nullopt;
}

TrayTexts tray_menu_texts(std::string_view locale) {
  TrayTexts t;
  t.scan = translate(locale, "tray.noWorkspace.scan");
  t.curation = translate(locale, "tray.noWorkspace.curation");
  t.analysis = translate(locale, "tray.noWorkspace.analysis");
  t.projects = translate(locale, "tray.noWorkspace.projects");
  t.pending = translate(locale, "tray.nothingPending");
  t.tooltip = "Mervoline";
  t.open_today = translate(locale, "tray.openToday");
  t.open_inbox = translate(locale, "tray.openInbox");
  t.open_app = translate(locale, "tray.openApp");
  t.scan_now = translate(locale, "tray.scanNow");
  t.quit = translate(locale, "tray.quit");
  return t;
}

TrayTexts tray_status_lines(const BackgroundStatus& s, std::uint64_t now, std::string_view locale) {
  TrayTexts t;
  t.scan = scan_line(s, now, locale);
  t.curation = curation_line(s, now, locale);
  t.analysis = analysis_line(s, locale);
  t.projects = projects_line(s, locale);
  t.pending = pending_line(s, locale);
  t.tooltip = tooltip(s, locale);
  // With no work the title keeps its default, so no "0" is shown.
  if (s.work > 0) t.title = std::to_string(s.work);
  t.open_today = s.today_items > 0
                     ? translate(locale, "tray.openTodayCount", {{"n", s.today_items}})
                     : translate(locale, "tray.openToday");
  t.open_inbox = s.work > 0 ? translate(locale, "tray.openInboxCount", {{"n", s.work}})
                            : translate(locale, "tray.openInbox");
  t.open_app = translate(locale, "tray.openApp");
  t.scan_now = translate(locale, "tray.scanNow");
  t.quit = translate(locale, "tray.quit");
  return t;
}

BackgroundAnalysis tray_analysis_mode(const AppConfig& config) {
  return effective_background_analysis(config);
}

// Fills only what the configuration and the workspace folder can tell. The other fields, such as
// the scan and digest times and the open work, keep their defaults.
BackgroundStatus basic_background_status(const AppConfig& config) {
  BackgroundStatus s;
  s.live_projects = list_projects(config.workspace_root).size();
  s.digest_enabled = config.curation_digest;
  s.scan_enabled = config.curation_digest || config.friction_log;
  s.mode = tray_analysis_mode(config);
  std::error_code ec;
  // The `error_code` form reports an unreadable path as no folder instead of throwing; the day's
  // counts then keep their defaults.
  if (!config.workspace_root.empty() && std::filesystem::is_directory(config.workspace_root, ec)) {
    const auto now = static_cast<std::int64_t>(SystemClock().unix_secs().value_or(0));
    const DayCounts today = tray_day_counts(config.workspace_root, now);
    s.today_items = today.items;
    s.overdue_items = today.overdue;
  }
  return s;
}

TrayTexts tray_refresh_texts(const AppConfig& config, const BackgroundStatus& status,
                             std::uint64_t now) {
  const std::string locale = ui_locale_or_default(config.ui_locale);
  std::error_code ec;
  // A configured folder that has since disappeared is treated like none at all, and `status` is
  // ignored.
  if (config.workspace_root.empty() || !std::filesystem::is_directory(config.workspace_root, ec)) {
    return tray_menu_texts(locale);
  }
  return tray_status_lines(status, now, locale);
}

// Divisions round down, so 119 s reads as 1 minute and 7199 s as 1 hour. "Yesterday" means an age
// of 24 to 48 hours, not the calendar day: 23:00 seen at 01:00 is 2 hours ago.
std::string relative_time_text(std::uint64_t s, std::string_view locale) {
  if (s < 60) return translate(locale, "time.justNow");
  if (s < 3600) return translate(locale, "time.minutesAgo", {{"n", s / 60}});
  if (s < 86400) return translate(locale, "time.hoursAgo", {{"n", s / 3600}});
  if (s < 172800) return translate(locale, "time.yesterday");
  return translate(locale, "time.daysAgo", {{"n", s / 86400}});
}

std::string past_moment_text(std::uint64_t then, std::uint64_t now, std::string_view locale) {
  // A moment in the future counts as just now; the unsigned subtraction would otherwise wrap to a
  // huge age.
  const std::uint64_t age = then > now ? 0 : now - then;
  if (age < kRelativeDaysSecs) return relative_time_text(age, locale);
  const std::optional<std::tm> day = local_parts(then);
  const std::optional<std::tm> today = local_parts(now);
  if (!day || !today) return relative_time_text(age, locale);
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 124 and 0 stand for January 2024. The last
  // argument is true when the two years differ, as for a day in December seen in January.
  return day_text(locale, day->tm_year + 1900, day->tm_mon + 1, day->tm_mday,
                  day->tm_year != today->tm_year);
}

// Takes the first listed folder that contains `.obsidian`, so the listing order decides between
// several. None when the listing fails or no folder matches.
std::optional<std::string> obsidian_vault_url(const std::filesystem::path& sync_dir) {
  namespace fs = std::filesystem;
  const auto listed = files::list_folder(sync_dir, sync_dir);
  if (!listed.ok()) return std::nullopt;
  for (const files::Entry& entry : *listed) {
    if (!entry.is_folder()) continue;
    std::error_code entry_ec;
    // An error on one folder skips that folder only; the search goes on.
    if (!fs::exists(sync_dir / entry.name / ".obsidian", entry_ec) || entry_ec) continue;
    std::string url = "obsidian://open?vault=";
    for (char c : entry.name) {
      if (c == ' ') {
        url += "%20";
      } else {
        url.push_back(c);
      }
    }
    return url;
  }
  return std::nullopt;
}

// Keeps the order of `names`, and a time of 0 counts as absent: names a, b, c with times a = 5 and
// b = 0 give just a.
std::vector<std::string> flagged_names(const std::vector<std::string>& names,
                                       const std::map<std::string, std::uint64_t>& times) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    auto it = times.find(name);
    if (it != times.end() && it->second != 0) out.push_back(name);
  }
  return out;
}

}  // namespace mvl
