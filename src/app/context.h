#pragma once
// `CommandContext`: everything of the application that a command body, a
// worker thread or a timer may reach. Bodies take it in place of the desktop
// shell's application handle, so they run (and are tested) without GTK.
//
//   config    the configuration file (load afresh on every use; change one
//             key through `update`)
//   events    the event sink (workspace/front end; workers emit through it)
//   opener    opens files, folders and URLs with the system's handlers
//   clock     wall time and the waits of the timers
//   windows   the program's windows and web views
//   tray      the tray icon's menu
//   dialogs   the system's folder dialog
//   states    the shared states of the subsystems (app/registry.h)
//   pool      the task pool of asynchronous bodies and blocking work
//   stop      raised when the application shuts down (tests, mvl-invoke)
//
// The desktop program fills the context with its GTK services; `App`
// (shell/app.h) fills it with the headless ones below. The context and
// everything it refers to outlive every task started through it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clock.h"
#include "app/events.h"
#include "app/registry.h"
#include "app/task_pool.h"
#include "core/result.h"
#include "workspace/config.h"

namespace mvl {

class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual AppConfig load() const = 0;
  virtual Status save(const AppConfig& config) = 0;
  // Load, change, save under the configuration lock (see workspace/config.h).
  virtual Status update(const std::function<bool(AppConfig&)>& change) = 0;
};

// `config.json` in the application configuration folder.
class FileConfigStore final : public ConfigStore {
 public:
  AppConfig load() const override { return load_config(); }
  Status save(const AppConfig& config) override { return save_config(config); }
  Status update(const std::function<bool(AppConfig&)>& change) override {
    return update_config(change);
  }
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status open_url(std::string_view url) = 0;
};

// A cookie as a web view reports it.
struct WebCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
};

// The program's windows. A headless program has none of them: the defaults
// below answer "no window system" (or false) for every window and web view.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Whether a window, or a web view, with this label exists.
  virtual bool has_window(std::string_view) const { return false; }
  virtual bool has_web_view(std::string_view) const { return false; }
  // The current address and all cookies of a window's or web view's page.
  virtual Result<std::string> web_view_url(std::string_view) { return Error{"no window system"}; }
  virtual Result<std::vector<WebCookie>> web_view_cookies(std::string_view) {
    return Error{"no window system"};
  }
  // Clears all browsing data (cookies included) of the web view.
  virtual Status clear_browsing_data(std::string_view) { return Error{"no window system"}; }
  // Creates the `login` window showing `url` (it has no command bridge).
  virtual Status open_login_window(std::string_view) { return Error{"no window system"}; }
  virtual Status show_window(std::string_view) { return Error{"no window system"}; }
  // A close request (the window may refuse); destroy is forced.
  virtual Status close_window(std::string_view) { return Error{"no window system"}; }
  virtual Status destroy_window(std::string_view) { return Error{"no window system"}; }
  // Un-minimises, shows and focuses `main`, creating it when it is missing.
  virtual Status show_main_window() = 0;
  // Asks the dashboard to show a view ("today", "inbox").
  virtual Status open_view(std::string_view view) = 0;
  // Whether the window with this label exists and is visible.
  virtual bool window_visible(std::string_view label) const = 0;
  // Takes the view `open_view` left for the dashboard, if any.
  virtual std::optional<std::string> take_pending_view() = 0;
  // "home" shows the `dashboard` web view of `main` and hides `editor`,
  // "files" the reverse; "dashboard webview not found", "editor webview not
  // found", "Unknown view: <view>", in this order of checks.
  virtual Status switch_view(std::string_view view) = 0;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Enables or disables the tray's sign-in-dependent items.
  virtual void set_account_menu_items_enabled(bool enabled) = 0;
};

// The system's folder dialog. `pick_folder` shows it with its defaults (no
// title, no starting folder) and waits for the user: the chosen folder,
// none when cancelled, "channel closed" when the dialog went away without
// an answer. Called from a task or worker thread, never from the thread
// that runs the windows.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  virtual Result<std::optional<std::filesystem::path>> pick_folder() = 0;
};

// Refuses to open anything: a headless program has no desktop to open in.
class HeadlessOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;
};

class HeadlessWindows final : public WindowHost {
 public:
  Status show_main_window() override;
  Status open_view(std::string_view view) override;
  bool window_visible(std::string_view) const override { return false; }
  std::optional<std::string> take_pending_view() override { return std::nullopt; }
  Status switch_view(std::string_view view) override;
};

class HeadlessTray final : public TrayHost {
 public:
  void set_account_menu_items_enabled(bool) override {}
};

// No dialog can be shown: "no window system".
class HeadlessFolderDialog final : public FolderDialog {
 public:
  Result<std::optional<std::filesystem::path>> pick_folder() override {
    return Error{"no window system"};
  }
};

struct CommandContext {
  ConfigStore& config;
  EventSink& events;
  Opener& opener;
  Clock& clock;
  WindowHost& windows;
  TrayHost& tray;
  FolderDialog& dialogs;
  StateRegistry& states;
  TaskPool& pool;
  const StopSignal& stop;
};

}  // namespace mvl
