#pragma once
// What the tray shows, without the tray: the menu's entries with their ids,
// initial texts and enabled states, the four account items, and the texts
// that one refresh computes from the workspace's background status, and the
// address behind the tray's Obsidian item.
//
// The desktop program builds its tray menu from `tray_menu_entries` and
// `tray_account_items`; the tray refresher computes `TrayTexts` with
// `tray_menu_texts` (no workspace) or `tray_status_lines` and hands them to
// the tray host, which sets them on the main thread. Everything here is pure:
// texts come from the UI catalogues (workspace/i18n.h) in the given locale.
//
// Menu, in order (the five status lines are always disabled and only show
// text; separators have an empty id):
//   st_scan st_curation st_analysis st_projects st_pending | open_app
//   open_today open_inbox scan_now | quit
// Account items (enabled while signed in; not placed in the menu):
//   sync_now settings open_folder open_obsidian

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "curation/background_status.h"
#include "workspace/config.h"

namespace mvl {

inline constexpr std::string_view kTrayIconId = "mervoline-main";

struct TrayEntry {
  std::string_view id;        // empty for a separator
  std::string_view text_key;  // UI text of the initial label
  bool enabled = false;       // at creation (account items: when signed in)
  bool separator() const { return id.empty(); }
};

// The twelve menu entries in menu order.
std::span<const TrayEntry> tray_menu_entries();
// The four account items in their registration order.
std::span<const TrayEntry> tray_account_items();
// The ten items whose texts a refresh sets, in this order: st_scan,
// st_curation, st_analysis, st_projects, st_pending, open_today, open_inbox,
// open_app, scan_now, quit.
std::span<const std::string_view> tray_refreshed_item_ids();

// What one refresh computes.
struct TrayTexts {
  std::string scan;
  std::string curation;
  std::string analysis;
  std::string projects;
  std::string pending;
  std::string tooltip;
  std::string open_today;
  std::string open_inbox;
  std::string open_app;
  std::string scan_now;
  std::string quit;
  std::optional<std::string> title;  // the pending count, when above 0

  bool operator==(const TrayTexts&) const = default;
};

// The text that `texts` gives the item `id` (one of the ten refreshed ids);
// none for any other id.
std::optional<std::string_view> tray_item_text(const TrayTexts& texts, std::string_view id);

// `BackgroundStatus` (curation/background_status.h) is what a refresh
// shows.

// The texts without a workspace folder: the "tray.noWorkspace.*" lines,
// nothing pending, the tooltip "Mervoline", no title.
TrayTexts tray_menu_texts(std::string_view locale);

// The texts for a workspace's status at Unix time `now`.
TrayTexts tray_status_lines(const BackgroundStatus& status, std::uint64_t now,
                            std::string_view locale);

// The analysis mode a refresh uses: `background_analysis`, or when unset
// kwel while the curation digest is on and off otherwise.
BackgroundAnalysis tray_analysis_mode(const AppConfig& config);

// What a refresh can tell from the configuration and the workspace alone:
// the active projects counted, the digest and scan switches, the mode; the
// counts that other subsystems keep are left at 0.
BackgroundStatus basic_background_status(const AppConfig& config);

// The texts of one refresh: `tray_menu_texts` when the workspace root is not
// an existing folder, else `tray_status_lines` of `status` (which the caller
// built for that workspace) in the configured locale.
TrayTexts tray_refresh_texts(const AppConfig& config, const BackgroundStatus& status,
                             std::uint64_t now);

// A past duration in whole seconds as a UI text: "just now", "5 min ago",
// "3 h ago", "yesterday", "2 days ago".
std::string relative_time_text(std::uint64_t seconds, std::string_view locale);

// A past moment `then` seen at `now` (Unix seconds) as the views say it: the
// relative text of its age for less than a week, from a week on its local
// day in the language's date format ("12 Nov", "12.11"; with the year when
// that is not the current one). A moment after now is just now.
std::string past_moment_text(std::uint64_t then, std::uint64_t now, std::string_view locale);

// The Obsidian address of the first folder directly inside `sync_dir` (in
// listing order) that holds an entry named ".obsidian":
// "obsidian://open?vault=<name>", each blank of the name written "%20" and
// nothing else encoded. None when the folder cannot be listed or holds no
// such folder; unreadable entries are skipped.
std::optional<std::string> obsidian_vault_url(const std::filesystem::path& sync_dir);

// Those of `names` whose entry in `times` exists and is not 0, in order.
std::vector<std::string> flagged_names(const std::vector<std::string>& names,
                                       const std::map<std::string, std::uint64_t>& times);

}  // namespace mvl
