#pragma once
// The user's settings: the record `AppConfig`, stored as `config.json` in the
// application configuration folder (os/folders.h).
//
// Nothing is cached: `load_config` reads the file on every call, so a change
// saved by one operation is seen by the next load. Loading never fails:
//   - no file (its metadata cannot be read): the default record, with
//     `background_analysis` "kwel";
//   - a file that cannot be read or is not a valid record: the default
//     record with `background_analysis` "off".
// After reading, `dashboard_url` loses its trailing slashes and is kept only
// when it then equals a known portal URL exactly (workspace/portal_urls.h);
// otherwise it becomes the production portal. An unset
// `background_analysis` becomes "kwel" while `curation_digest` is on, else
// "off". A workspace or sync folder that `check_file_root` refuses loads as
// none (empty), and a save refuses to store one. The file is never
// rewritten by a load.
//
// A valid record text is one JSON object (or an array of the values in field
// order) with the six required keys `dashboard_url` .. `setup_complete`;
// other keys default when absent; unknown keys are skipped; a repeated key,
// a value of the wrong type or null in a non-optional key make it invalid.
//
// `save_config` writes all eighteen keys in field order, in the two-space
// pretty form without a final line break, through the file module's writer
// (files/root.h: a temporary beside the file, renamed over `config.json`). A `config.json` that is
// there but does not load is first renamed to "config.json.damaged-<local time>" and the new name
// logged, so a save never overwrites settings a damaged file still holds. The configuration folder
// is made (or set) mode 0700: it holds the token. Errors are the I/O error's text unprefixed, or
// "path contains invalid UTF-8 characters".
//
// Load-change-save sequences: a process-wide mutex and an advisory flock on
// ".config.json.lock" beside the file serialise them across threads and
// processes (the desktop program, `mvl-invoke`, settings windows). Code that
// changes a setting calls `update_config`, never load_config followed by
// save_config: the change runs on the record as stored at that moment, and
// only the keys it changed are written (every other key keeps what the file
// holds, also where a load would have normalised it). `save_config` takes
// the same locks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// Who judges sessions and facts during curation.
enum class BackgroundAnalysis { kwel, agent, off };

constexpr auto json_enum(BackgroundAnalysis*) {
  return json::enum_words<BackgroundAnalysis>({{BackgroundAnalysis::kwel, "kwel"},
                                               {BackgroundAnalysis::agent, "agent"},
                                               {BackgroundAnalysis::off, "off"}});
}

std::string_view background_analysis_word(BackgroundAnalysis mode);

// The lenient reader of the `background_analysis` value: null is unset; a
// string is trimmed of white space, then "kwel" and "agent" select their
// modes and any other string selects off; any other value selects off.
std::optional<BackgroundAnalysis> deserialize_background_analysis(const json::Value& value);

struct AppConfig {
  std::string dashboard_url;
  std::filesystem::path sync_dir;
  std::uint64_t sync_interval_secs = 300;
  bool autostart = true;
  std::vector<std::uint32_t> enabled_collection_ids;
  bool setup_complete = false;
  std::filesystem::path workspace_root;
  std::optional<std::int64_t> selected_team_id;
  bool memory_distill = true;
  bool friction_log = true;
  bool curation_digest = true;
  std::uint64_t digest_interval_hours = 24;
  bool crew_sync_enabled = false;
  std::optional<std::string> backend_profile;
  std::optional<BackgroundAnalysis> background_analysis;
  bool kwel_notice_seen = false;
  bool kwel_notice_shown = false;
  std::optional<std::string> ui_locale;

  bool operator==(const AppConfig&) const = default;
};

// <documents>/mervoline-crewvault ("." stands in for the documents folder
// when it cannot be known).
std::filesystem::path default_workspace_root();
// <documents>/mervoline.
std::filesystem::path default_sync_dir();

// The default record: production portal, the two documents folders, 300 s,
// autostart on, no collections, setup not complete, background_analysis
// "kwel", every other key at its default.
AppConfig default_app_config();

// Whether `folder` may be the workspace or the sync folder, the roots of the
// file commands: "root_folder_refused" for the root of the file system
// ("/", also by another path to it), "program_folder_protected" for one of
// the program's own folders or a folder inside one (files/program_folders.h).
// A folder that holds them (the home folder) is fine: the file module keeps
// them out of reach beneath it. An empty path (no folder) is fine.
inline constexpr const char* kRootFolderRefused = "root_folder_refused";
Status check_file_root(const std::filesystem::path& folder);

// <workspace_root>/.mervoline/knowledge; nothing is created.
std::filesystem::path knowledge_dir(const AppConfig& config);

// Makes the knowledge folder beneath the workspace when missing, with no
// link on the way: where `.mervoline` or `knowledge` is a link (or the
// workspace is not set) nothing is made and the error says so
// ("link_refused: the knowledge folder ... is a link or lies behind one").
Status prepare_knowledge_dir(const AppConfig& config);

// For the readers and writers of the knowledge folder
// `<workspace>/.mervoline/knowledge` named by its path: success when it and
// `.mervoline` are real folders, "link_refused: the knowledge folder ... is
// a link or lies behind one; nothing is written" where either is a link,
// the I/O error when it is missing.
Status check_knowledge_dir(const std::filesystem::path& knowledge_dir);

// <configuration folder>/config.json; an error when no configuration folder
// can be determined (no HOME and no password database entry).
Result<std::filesystem::path> config_path();

// The portal address as `load_config` keeps it (see above).
std::string normalize_dashboard_url(std::string_view url);

Result<AppConfig> read_app_config(std::string_view text);           // strict text reader
Result<AppConfig> app_config_from_value(const json::Value& value);  // command argument
Result<std::string> app_config_file_text(const AppConfig& config);  // pretty form
Result<std::string> app_config_compact(const AppConfig& config);    // answer of get_config

AppConfig load_config();

// Whether the portal address the configuration file holds, as written there,
// is a known one (`load_config` puts the production portal in place of an
// unknown one). True without a file (the default is the production
// portal), false for a file that does not load.
bool stored_dashboard_url_is_known();

Status save_config(const AppConfig& config);

// `stored` with the keys in which `after` differs from `before` taken from
// `after` (a page's change of the record it read, applied to the record as
// stored now); every other key stays as stored.
Result<AppConfig> with_changed_keys(const AppConfig& stored, const AppConfig& before,
                                    const AppConfig& after);

// Removes the temporary files ".config.json.<pid>-<n>.tmp" that writers of
// earlier versions left in the configuration folder when they were killed
// during a save (their process no longer runs). Called once at start.
void clean_stale_config_temps();

// Under the configuration lock: loads the record, calls `change` on it and,
// when `change` returns true, saves it. Returns the save's result (success
// when nothing was saved). `change` must not call update_config or
// save_config for another record (it would be saved first and then
// overwritten).
Status update_config(const std::function<bool(AppConfig&)>& change);

}  // namespace mvl

// ---------------------------------------------------------------------------
// JSON forms of the record.

namespace mvl::json {

// `background_analysis`: written "kwel", "agent", "off" or null; read by
// `deserialize_background_analysis` from any value.
template <>
struct Codec<std::optional<BackgroundAnalysis>> {
  static void write(Writer& w, const std::optional<BackgroundAnalysis>& v);
  static bool to_value(const std::optional<BackgroundAnalysis>& v, Value& out, std::string& error);
  static bool read(TextReader& r, std::optional<BackgroundAnalysis>& out);
  static bool read(const Value& v, std::optional<BackgroundAnalysis>& out, ValueReader& r);
};

}  // namespace mvl::json

namespace mvl {

constexpr auto json_record(AppConfig*) {
  using R = AppConfig;
  using namespace json::fields;
  return record(
      "AppConfig", required("dashboard_url", &R::dashboard_url), required("sync_dir", &R::sync_dir),
      required("sync_interval_secs", &R::sync_interval_secs), required("autostart", &R::autostart),
      required("enabled_collection_ids", &R::enabled_collection_ids),
      required("setup_complete", &R::setup_complete),
      defaulted("workspace_root", &R::workspace_root, [] { return default_workspace_root(); }),
      nullable("selected_team_id", &R::selected_team_id),
      defaulted("memory_distill", &R::memory_distill), defaulted("friction_log", &R::friction_log),
      defaulted("curation_digest", &R::curation_digest),
      defaulted("digest_interval_hours", &R::digest_interval_hours),
      defaulted("crew_sync_enabled", &R::crew_sync_enabled),
      nullable("backend_profile", &R::backend_profile),
      nullable("background_analysis", &R::background_analysis),
      defaulted("kwel_notice_seen", &R::kwel_notice_seen),
      defaulted("kwel_notice_shown", &R::kwel_notice_shown), nullable("ui_locale", &R::ui_locale));
}

}  // namespace mvl
