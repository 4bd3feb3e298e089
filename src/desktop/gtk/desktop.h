#pragma once
// The desktop program's surface on GTK 3 and WebKitGTK 4.1: its windows and
// web views, the program's own URI scheme, the command bridge, event
// delivery, the tray, the dialogs and the opener. One `Desktop` per process,
// created on the main thread before the event loop runs.
//
// Windows (labels) and their web views:
//   main      1280 x 800, at least 800 x 600; a GtkOverlay stacking the
//             views `dashboard` (dashboard.html) and `editor` (editor.html,
//             hidden at first). Closing it hides it: the program goes on in
//             the tray.
//   settings  520 x 700, not resizable; the view `settings` (index.html)
//   login     1280 x 800; the view `login` on the portal's sign-in page
//
// Pages of the front end come only from the scheme mervoline://app/, served
// from the compiled-in table (desktop/assets.h) with the context's
// Content-Security-Policy on every response, and only to views of ours
// (never to a request without a view, never to the `login` view). The
// bridge (window.webkit.messageHandlers.mervoline, with reply) is
// registered only in `dashboard`, `editor` and `settings`, and only for the
// top frame: the handler lives in a script world of its own, reached
// through the top frame's document, so no frame of another origin can call
// it. Every call is checked against the grant with the view's current
// address. `window.open` of any view goes to the opener (within its scope)
// and never makes a view; a `mailto:` address keeps only its to, cc, bcc,
// subject and body fields (desktop/navigation.h). A
// call's answer resolves the page's promise with {ok: value} or {err: text}.
// Program commands run on the command thread, one after the other, in the
// order they arrived; asynchronous ones answer from their task. Shell
// operations ("dialog|open", ...) run on the main thread.
//
// Events reach the bridged views that show one of our pages through
// window.__mvlEmit(name, payload, target), byte payloads through
// window.__mvlEmitBytes(name, base64); each view runs one event script at a
// time and what comes meanwhile waits, joined, for the next
// (desktop/event_outbox.h). Link clicks and window.open never
// navigate a view of ours: addresses in the opener's scope go to the
// system's handler, everything else is dropped. The top frame of our views
// shows its own page only, the sign-in window the portal's origins only
// (desktop/navigation.h). No view downloads anything, and none connects or
// looks up a name ahead of a load. The opener opens the folder of a file
// that is a program or an installer (desktop/program_files.h).
//
// Thread rules: the methods of the service interfaces (EventSink, Opener,
// WindowHost, TrayHost) and `pick_folder` may be called from any thread;
// they forward to the main thread (`pick_folder` and the window queries wait
// for it and must not be called on it, except the queries). `build_tray`,
// `create_main_shell`, `handle_tray_menu_event` and `quit` run on the main
// thread.
//
// When the web process of a view ends, the view loads its own page (the
// sign-in window its sign-in address) again after a pause; after the third
// end within a minute it shows a plain message with a reload button
// (desktop/view_recovery.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "core/json.h"
#include "core/result.h"
#include "desktop/app_context.h"
#include "desktop/event_outbox.h"
#include "shell/tray_model.h"

namespace mvl {

struct DesktopOptions {
  bool automation = false;  // let WebDriver drive the web views (tests only)
  // Answer the folder dialog without showing it (page tests only), one
  // after the other, the last one again when they run out: a folder's path
  // is chosen, an empty text is a cancel.
  std::vector<std::string> folder_dialog_answers;
};

// What the tray's menu does beyond windows and the opener.
struct TrayActions {
  std::function<bool()> signed_in;  // a desktop token is stored
  std::function<void()> scan_now;   // a session scan; returns at once
  std::function<void()> sync_now;   // one knowledge sync as a task
};

class Desktop final : public EventSink,
                      public Opener,
                      public WindowHost,
                      public TrayHost,
                      public FolderDialog {
 public:
  Desktop(const AppContext& context, DesktopOptions options);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Connects the bridge to the command dispatcher. Calls that arrive before
  // are answered with an error.
  using Dispatch = std::function<bool(Invocation)>;
  void attach(Dispatch dispatch, ConfigStore& config);
  void set_tray_actions(TrayActions actions);

  // --- Setup steps (main thread).
  Status build_tray();
  Status create_main_shell();

  // --- Windows.
  Status show_main_window() override;
  Status open_view(std::string_view view) override;
  // Exists, is shown and is not minimised.
  bool window_visible(std::string_view label) const override;
  // The view remembered by `open_view`, forgotten on the way out.
  std::optional<std::string> take_pending_view() override;
  // "home" shows `dashboard` and hides `editor`, "files" the reverse.
  Status switch_view(std::string_view view) override;
  // Shows and focuses `settings`, creating it when needed.
  Status open_settings_window();
  // Opens `login` on `url`; an error when one exists already.
  Status open_login_window(std::string_view url) override;
  // Destroys a window; nothing when it does not exist.
  Status destroy_window(std::string_view label) override;
  // As if the title bar's close button of the window was pressed.
  void request_close(std::string_view label);
  Status close_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  bool has_window(std::string_view label) const override;
  bool has_web_view(std::string_view label) const override;
  // The page's address; the cookies of the shared website data manager for
  // it; clearing that manager's data (every view shares it). Each waits at
  // most 10 s for WebKit.
  Result<std::string> web_view_url(std::string_view label) override;
  Result<std::vector<WebCookie>> web_view_cookies(std::string_view label) override;
  Status clear_browsing_data(std::string_view label) override;

  // --- Tray.
  void set_account_menu_items_enabled(bool enabled) override;
  // Sets the texts that differ from those shown (any thread).
  void apply_tray_texts(const TrayTexts& texts);
  void handle_tray_menu_event(std::string_view id);

  // --- Dialogs: the folder picker; none when cancelled, "channel closed"
  // when the dialog went away without an answer. Not on the main thread.
  Result<std::optional<std::filesystem::path>> pick_folder() override;

  // --- EventSink: to every bridged view of ours.
  void emit(std::string_view name, const json::Value& payload) override;
  void emit_serialized(std::string_view name, std::string payload_json) override;
  // Byte payloads reach the pages as base64 through `__mvlEmitBytes`, which
  // hands the listeners the bytes (a Uint8Array).
  void emit_bytes(std::string_view name, std::span<const unsigned char> bytes) override;

  // --- Opener: the system's default handler, through GIO.
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;

  // Ends the event loop (the program then exits with code 0).
  void quit();

  // Used by the GTK callbacks of this module (main thread).
  struct View;
  struct Window;
  struct Tray;
  struct Bridge;
  const AppContext& app_context() const { return context_; }
  const Grant& grant() const;
  ConfigStore* config_store() const { return config_; }
  Bridge& bridge() { return *bridge_; }
  void forget_window_record(Window* window);
  WebKitWebView* automation_view();
  void deliver(const std::string& name, const std::string& payload_json,
               const std::optional<std::string>& target);
  // The page of `web_view` has run the script sent last (or failed to).
  void view_script_done(WebKitWebView* web_view);
  // The web process of the view is gone with whatever it was sent: the
  // view loads its page again, or shows why it does not
  // (desktop/view_recovery.h).
  void view_process_ended(View& view);
  // The pause after a crash is over: the view showing `web_view`, when it
  // still exists, loads its page again.
  void reload_after_crash(WebKitWebView* web_view);
  std::string locale() const;

 private:
  // Registers the tray's indicator, from an idle callback of the main loop.
  static gboolean show_tray_indicator(gpointer data);
  // A web view in `window`. With `related`, it runs in that view's web
  // process instead of one of its own (only for our own pages: never for
  // a view that shows content from the web).
  View* make_view(const std::string& label, Window* window, bool bridged,
                  WebKitWebView* related = nullptr);
  // The `editor` view of `main`, made on its first use.
  View* editor_view(Window& main);
  Window* find_window(std::string_view label) const;
  // Set when a WebDriver session asked for a view before setup made `main`:
  // setup then takes that window as its own.
  bool main_made_for_automation_ = false;
  View* find_view(std::string_view label) const;
  Window* new_window(const std::string& label);

  const AppContext& context_;
  DesktopOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Bridge> bridge_;
  ConfigStore* config_ = nullptr;
  TrayActions tray_actions_;

  // Events from any thread wait here for the main loop, which hands them to
  // the outbox of every bridged view that shows one of our pages
  // (desktop/event_outbox.h): one script in flight per view, the events
  // that come meanwhile joined into the next.
  void queue_event(OutboxEvent event);
  void deliver_queued();
  // Hands the event to the outboxes of the views its target names (a
  // view's or its window's label; every view without one); with `send`,
  // sends what waits in them.
  void post_to_views(const OutboxEvent& event, bool send);
  void send_next_script(View& view);
  std::mutex queued_mutex_;
  std::vector<OutboxEvent> queued_;

  std::mutex answers_mutex_;
  std::size_t next_answer_ = 0;

  std::mutex pending_mutex_;
  bool pending_registered_ = false;
  std::optional<std::string> pending_view_;
};

}  // namespace mvl
