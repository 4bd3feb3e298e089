/*
 * Loads, normalises and saves the user's settings, and checks which folders may serve as
 * workspace, sync or knowledge folder. Reading goes from config_path through read_config_file to
 * normalized and falls back to defaults instead of failing. Writing goes through save_config or
 * update_config; both take ConfigLock first and end in save_config_locked, which checks the
 * folders and moves a file that does not load aside before it writes. The last part gives the JSON
 * layer its reader and writer for the optional background_analysis mode.
 */
#include "workspace/config.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <atomic>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/log.h"
#include "core/text.h"
#include "files/edit.h"
#include "files/path_rules.h"
#include "files/program_folders.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/portal_urls.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigFileName = "config.json";

// Serialises every load-change-save of the file in this process. Recursive,
// so that a save made while an update holds it cannot deadlock.
std::recursive_mutex& config_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The lock file beside `config.json` that every process's load-change-save
// holds (flock) while it runs. It is never renamed, unlike config.json.
constexpr std::string_view kLockFileName = ".config.json.lock";

// Held while a change of the file runs: the process-wide mutex, then the
// advisory lock across processes. A lock file that cannot be opened (a
// folder that cannot be made) is an error: a change made without it could
// be lost to another process's.
class ConfigLock {
 public:
  // The caller passes the mutex already locked, so the threads of this process queue there before
  // one of them tries the file lock. On an early error return `held` is destroyed, which releases
  // the mutex again.
  static Result<ConfigLock> acquire(std::unique_lock<std::recursive_mutex> held) {
    // A save made while this thread already holds the lock (the mutex is
    // recursive) needs no second flock, which would wait for itself.
    if (depth() > 0) return ConfigLock(std::move(held), files::ProjectFileLock());
    MVL_ASSIGN_OR_RETURN(auto path, config_path());
    const fs::path folder = path.parent_path();
    // The lock file lies in this folder, so the folder has to exist before the lock can be taken,
    // also on the very first save.
    MVL_TRY(ensure_private_dir(folder));
    Result<files::ProjectFileLock> fd =
        files::ProjectFileLock::acquire_file(folder / kLockFileName);
    if (!fd.ok()) {
      if (fd.code() == ErrorCode::lock_timeout)
        return fd.error_record().reworded("config_lock_timeout");
      return std::move(fd).take_error();
    }
    return ConfigLock(std::move(held), std::move(fd).value());
  }
  // The moved-from object gives up its count, so one acquire lowers the depth once, however often
  // the lock is moved on its way out through Result. Otherwise the depth would drop too early and
  // a nested save would try a second flock.
  ConfigLock(ConfigLock&& other) noexcept
      : held_(std::move(other.held_)), fd_(std::move(other.fd_)), counted_(other.counted_) {
    other.counted_ = false;
  }
  ConfigLock& operator=(ConfigLock&&) = delete;
  ~ConfigLock() {
    if (counted_) --depth();
  }

 private:
  ConfigLock(std::unique_lock<std::recursive_mutex> held, files::ProjectFileLock fd)
      : held_(std::move(held)), fd_(std::move(fd)), counted_(true) {
    ++depth();
  }
  static int& depth() {
    // Counted per thread, because the recursive mutex lets only its owning thread in again. A
    // nested acquire finds 1, takes a default-constructed file lock and raises the count to 2.
    thread_local int held_here = 0;
    return held_here;
  }
  // Members are destroyed in reverse order, so fd_ goes before the mutex is unlocked. Keep this
  // order: no other thread of the process can then enter while this thread's file lock object
  // still exists.
  std::unique_lock<std::recursive_mutex> held_;
  files::ProjectFileLock fd_;  // the flock across processes
  bool counted_ = false;
};

// The result is always set: " agent " gives agent, while "Agent" gives off, because the match is
// exact after trimming. Unset comes from a JSON null, which the callers handle before they get
// here.
std::optional<BackgroundAnalysis> mode_of_word(std::string_view text) {
  const std::string_view word = trim_whitespace(text);
  if (word == "kwel") return BackgroundAnalysis::kwel;
  if (word == "agent") return BackgroundAnalysis::agent;
  return BackgroundAnalysis::off;
}

// Whether the file's metadata can be read (it exists and may be looked at).
bool file_metadata_readable(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a config.json that is a dangling link counts as no file.
  return ::stat(path.c_str(), &info) == 0;
}

// The record from the file, before the load's normalisations.
AppConfig read_config_file(const fs::path& path) {
  if (!file_metadata_readable(path)) return default_app_config();
  auto text = files::read_text(path.parent_path(), path);
  // A failed read hands the parser an empty text, which is not a valid record, so unreadable and
  // invalid files end in the same fallback. That fallback switches the analysis off, unlike the
  // kwel of a missing file.
  auto record = read_app_config(text.ok() ? std::string_view(*text) : std::string_view());
  if (record.ok()) return std::move(record).value();
  AppConfig fallback = default_app_config();
  fallback.background_analysis = BackgroundAnalysis::off;
  return fallback;
}

// A file that is there but does not load (damaged, not valid, not a
// regular file) is renamed aside before a save replaces it, so the user's
// settings in it are never lost.
void keep_damaged_file(const fs::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a dangling link is seen here too, although the load treats
  // it as no file. Nothing at the path means nothing to keep.
  if (::lstat(path.c_str(), &info) != 0) return;
  auto text = files::read_text(path.parent_path(), path);
  if (text.ok() && read_app_config(*text).ok()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path aside = path;
  aside += fmt::format(".damaged-{}", stamp);
  // rename would silently replace an existing file, so a free name is looked for first. A second
  // damaged file within the same second gets "-1" after the stamp, a third "-2"; the name is
  // rebuilt from `path` each time so that the suffixes do not pile up.
  for (int n = 1; ::lstat(aside.c_str(), &info) == 0; ++n) {
    aside = path;
    aside += fmt::format(".damaged-{}-{}", stamp, n);
  }
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    log_line("[config] {} could not be loaded; kept as {} before saving new settings",
             path.string(), aside.string());
  } else {
    log_line("[config] {} could not be loaded and could not be kept aside: {}", path.string(),
             os_error_text(errno));
  }
}

// The caller must hold ConfigLock. Both folders are checked before config.json is touched, so a
// refused record leaves it in place, damaged or not.
Status save_config_locked(const AppConfig& config) {
  MVL_TRY(check_file_root(config.workspace_root));
  MVL_TRY(check_file_root(config.sync_dir));
  MVL_ASSIGN_OR_RETURN(auto path, config_path());
  const fs::path folder = path.parent_path();
  // The folder also holds the token: only its owner may look into it.
  MVL_TRY(ensure_private_dir(folder));
  keep_damaged_file(path);

  MVL_ASSIGN_OR_RETURN(auto text, app_config_file_text(config));
  return files::write_file(folder, path, text);
}

// Works on its own copy and does not touch the file. background_analysis is set on every path out
// of here, so users of a loaded record do not meet the unset state.
AppConfig normalized(AppConfig config) {
  config.dashboard_url = normalize_dashboard_url(config.dashboard_url);
  if (!check_file_root(config.workspace_root).ok()) config.workspace_root.clear();
  if (!check_file_root(config.sync_dir).ok()) config.sync_dir.clear();
  if (!config.background_analysis) {
    config.background_analysis =
        config.curation_digest ? BackgroundAnalysis::kwel : BackgroundAnalysis::off;
  }
  return config;
}

}  // namespace

std::string_view background_analysis_word(BackgroundAnalysis mode) {
  switch (mode) {
    case BackgroundAnalysis::kwel:
      return "kwel";
    case BackgroundAnalysis::agent:
      return "agent";
    // Leads to the common return, which also answers for a value outside the enumeration.
    case BackgroundAnalysis::off:
      break;
  }
  return "off";
}

std::optional<BackgroundAnalysis> deserialize_background_analysis(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return mode_of_word(value.get_ref<const std::string&>());
  return BackgroundAnalysis::off;
}

fs::path default_workspace_root() { return documents_dir() / "mervoline-crewvault"; }

fs::path default_sync_dir() { return documents_dir() / "mervoline"; }

AppConfig default_app_config() {
  AppConfig config;
  config.dashboard_url = std::string(kProductionPortalUrl);
  config.sync_dir = default_sync_dir();
  config.workspace_root = default_workspace_root();
  config.background_analysis = BackgroundAnalysis::kwel;
  return config;
}

Status check_file_root(const fs::path& folder) {
  if (folder.empty()) return ok_status();
  const std::vector<std::string_view> parts = files::path_text_components(folder.native());
  // Decided by the text alone: "/../.." is the root, because ".." at the root stays there.
  // "/usr/.." has another component and is not caught here, but its canonical form below is "/".
  bool root = !parts.empty() && parts.front() == "/";
  for (std::size_t i = 1; root && i < parts.size(); ++i) root = parts[i] == "..";
  std::error_code ec;
  // Canonicalising fails for a folder that does not exist yet. This is no error here: such a
  // folder is judged by its text and by the program-folder check of the path as given.
  const fs::path canonical = fs::canonical(folder, ec);
  if (root || (!ec && canonical == "/")) return Error{kRootFolderRefused};
  MVL_TRY(files::check_not_program_folder(folder));
  // The resolved path is checked as well, so a link elsewhere that leads into a program folder is
  // refused like the folder itself.
  if (!ec) MVL_TRY(files::check_not_program_folder(canonical));
  return ok_status();
}

fs::path knowledge_dir(const AppConfig& config) {
  return config.workspace_root / ".mervoline" / "knowledge";
}

namespace {

// Only link_refused is reworded, to name the folder concerned. Success and other errors, such as
// an I/O error for a missing folder, pass through unchanged.
Status knowledge_link_refused(Status status, const fs::path& knowledge) {
  if (!status.ok() && status.code() == ErrorCode::link_refused) {
    return status.error_record().reworded(
        fmt::format("{}: the knowledge folder {} is a link or lies behind one; nothing is written",
                    files::kLinkRefused, knowledge.string()));
  }
  return status;
}

}  // namespace

Status prepare_knowledge_dir(const AppConfig& config) {
  // A relative workspace would depend on the current directory of the process, so it is treated
  // like one that is not set.
  if (config.workspace_root.empty() || config.workspace_root.is_relative())
    return Error{"no_workspace"};
  MVL_ASSIGN_OR_RETURN(const files::Root root, files::Root::open(config.workspace_root));
  return knowledge_link_refused(root.make_folders(".mervoline/knowledge", files::Links::none),
                                knowledge_dir(config));
}

Status check_knowledge_dir(const fs::path& knowledge) {
  // The workspace is taken to be two levels up: "/w/.mervoline/knowledge" gives "/w". "/knowledge"
  // is refused, since its parent is the root and leaves no such level.
  if (!knowledge.is_absolute() || !knowledge.parent_path().has_relative_path())
    return Error{"no_workspace"};
  // Only whether the opening succeeds matters; the opened root is dropped when the function
  // returns.
  Result<files::Root> opened =
      files::Root::open_beneath(knowledge.parent_path().parent_path(), knowledge);
  return knowledge_link_refused(opened.ok() ? ok_status() : Status(std::move(opened).take_error()),
                                knowledge);
}

Result<fs::path> config_path() {
  auto folder = app_config_dir();
  if (!folder) return Error{"configuration folder unavailable"};
  return *folder / kConfigFileName;
}

std::string normalize_dashboard_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (is_known_portal_url(url)) return std::string(url);
  return std::string(kProductionPortalUrl);
}

Result<AppConfig> read_app_config(std::string_view text) {
  return json::read_text<AppConfig>(text);
}

Result<AppConfig> app_config_from_value(const json::Value& value) {
  return json::read_value<AppConfig>(value);
}

Result<std::string> app_config_file_text(const AppConfig& config) {
  return json::write_pretty(config);
}

Result<std::string> app_config_compact(const AppConfig& config) {
  return json::write_compact(config);
}

// Takes no lock. The writer renames a finished file over config.json, so a load does not meet a
// half-written one. Without a configuration folder the defaults are used.
AppConfig load_config() {
  auto path = config_path();
  return normalized(path.ok() ? read_config_file(*path) : default_app_config());
}

bool stored_dashboard_url_is_known() {
  auto path = config_path();
  if (!path.ok()) return false;
  if (!file_metadata_readable(*path)) return true;
  auto text = files::read_text(path->parent_path(), *path);
  if (!text.ok()) return false;
  // The record is read without normalized, which would replace an unknown address by the
  // production portal and so hide the very case asked about.
  auto record = read_app_config(*text);
  if (!record.ok()) return false;
  std::string_view url = record->dashboard_url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return is_known_portal_url(url);
}

void clean_stale_config_temps() {
  auto path = config_path();
  if (!path.ok()) return;
  const fs::path folder = path->parent_path();
  const std::string prefix = fmt::format(".{}.", kConfigFileName);
  const Result<files::Root> held = files::Root::open(folder);
  if (!held.ok()) return;
  for (const files::Entry& entry : held->list().value_or({})) {
    const std::string& name = entry.name;
    // The lock file ".config.json.lock" shares the prefix; the ".tmp" ending is what keeps it from
    // being removed.
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // ".config.json.<pid>-<n>.tmp": only a writer that no longer runs
    // leaves one behind.
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    // ".config.json.4711-2.tmp" has the middle "4711-2", so the dash is at 4 and the process
    // number is 4711. A name without a dash, or with nothing before it, is left alone.
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    long pid = 0;
    bool digits = true;
    for (char c : middle.substr(0, dash)) {
      // The limit is tested before each digit is added, so the number stays at or below 999999999
      // and fits a 32-bit pid_t. One more digit after that makes the name invalid.
      digits = digits && c >= '0' && c <= '9' && pid < 100000000;
      if (digits) pid = pid * 10 + (c - '0');
    }
    // Process number 0 must not reach kill, where it would mean the caller's whole process group.
    if (!digits || pid <= 0) continue;
    // Signal 0 sends nothing and only probes. Success means the process runs, and EPERM means it
    // exists under another user; only ESRCH shows that it is gone and the file may be removed.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (held->remove(name).ok())
      log_line("[config] removed stale temporary {}", (folder / name).string());
  }
}

// Compares the JSON forms key by key. If `before` and `after` differ only in autostart, only that
// key is copied, and an unknown portal address in `stored` stays as it was. The merged object goes
// back through the record reader, so a result that is no valid record comes back as an error.
Result<AppConfig> with_changed_keys(const AppConfig& stored, const AppConfig& before,
                                    const AppConfig& after) {
  MVL_ASSIGN_OR_RETURN(json::Value base, json::to_value(before));
  MVL_ASSIGN_OR_RETURN(json::Value next, json::to_value(after));
  MVL_ASSIGN_OR_RETURN(json::Value out, json::to_value(stored));
  for (auto it = next.begin(); it != next.end(); ++it) {
    const json::Value* was = json::member(base, it.key());
    if (was == nullptr || *was != it.value()) out[it.key()] = it.value();
  }
  return json::read_value<AppConfig>(out);
}

Status save_config(const AppConfig& config) {
  // `lock` is not used again but must stay a named variable: it holds the lock until the write
  // below has finished.
  MVL_ASSIGN_OR_RETURN(auto lock,
                       ConfigLock::acquire(std::unique_lock<std::recursive_mutex>(config_mutex())));
  return save_config_locked(config);
}

Status update_config(const std::function<bool(AppConfig&)>& change) {
  MVL_ASSIGN_OR_RETURN(auto lock,
                       ConfigLock::acquire(std::unique_lock<std::recursive_mutex>(config_mutex())));
  auto path = config_path();
  // Read only once the lock is held, so what another process saved just before is included and not
  // overwritten.
  AppConfig stored = path.ok() ? read_config_file(*path) : default_app_config();
  // A stored folder no file command may take as its root is not kept.
  if (!check_file_root(stored.workspace_root).ok()) stored.workspace_root.clear();
  // Without this clearing, save_config_locked would refuse any update that leaves such a stored
  // folder alone.
  if (!check_file_root(stored.sync_dir).ok()) stored.sync_dir.clear();
  // The change is measured against the normalised record, not the stored one. With
  // background_analysis unset in the file and shown as kwel here, a change of autostart leaves it
  // unset. Setting a key to the value `before` already shows counts as no change and is not
  // written.
  const AppConfig before = normalized(stored);
  AppConfig after = before;
  // On false, whatever `change` did to its copy is dropped and the file stays untouched.
  if (!change(after)) return ok_status();
  // Only the keys the change touched are written; the others keep what the
  // file holds now (a load's normalisations are not saved).
  MVL_ASSIGN_OR_RETURN(AppConfig next, with_changed_keys(stored, before, after));
  return save_config_locked(next);
}

}  // namespace mvl

// ---------------------------------------------------------------------------

namespace mvl::json {

using Mode = std::optional<BackgroundAnalysis>;

void Codec<Mode>::write(Writer& w, const Mode& v) {
  if (v) w.write_string(background_analysis_word(*v));
  else w.write_null();
}

// Unset becomes an explicit null, so with_changed_keys can carry a change from a set mode back to
// unset.
bool Codec<Mode>::to_value(const Mode& v, Value& out, std::string&) {
  if (v) out = std::string(background_analysis_word(*v));
  else out = nullptr;
  return true;
}

bool Codec<Mode>::read(TextReader& r, Mode& out) {
  const int c = r.peek();
  if (c == 'n') {
    out.reset();
    return r.read_null();
  }
  if (c == '"') {
    std::string text;
    if (!r.read_string(text)) return false;
    out = mode_of_word(text);
    return true;
  }
  // The value still has to be consumed so that the reader can go on behind it. Malformed JSON
  // fails here, while a well-formed number, array or object is accepted and selects off.
  if (!r.skip_value()) return false;
  out = BackgroundAnalysis::off;
  return true;
}

// Succeeds for each kind of value, so this key cannot make a record invalid; an unsuitable value
// selects off, as in the text reader.
bool Codec<Mode>::read(const Value& v, Mode& out, ValueReader&) {
  out = deserialize_background_analysis(v);
  return true;
}

}  // namespace mvl::json
