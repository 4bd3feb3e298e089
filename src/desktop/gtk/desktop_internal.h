#pragma once
// The records behind `Desktop`, shared by its source files. Only the main
// thread reads or changes them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/call_parts.h"
#include "desktop/event_outbox.h"
#include "desktop/gtk/desktop.h"
#include "desktop/view_recovery.h"
#include "os/tempdir.h"

namespace mvl {

struct Desktop::View {
  Desktop* owner = nullptr;
  std::string label;  // "dashboard", "editor", "settings", "login"
  Window* window = nullptr;
  WebKitWebView* web_view = nullptr;         // a child widget of the window
  bool bridged = false;                      // carries the command bridge
  std::string page;                          // our views: the address of their one page
  std::vector<std::string> sign_in_origins;  // `login`: the origins it may show
  EventOutbox outbox;                        // events on their way to the page
  CallParts calls;                           // calls of the page that come in parts
  std::string home;                          // what it loads again after a crash
  ViewCrashes crashes;                       // the recent ends of its web process
  bool showing_crash_message = false;        // it waits for the person's reload
  bool reloading = false;                    // loads its page again after a crash
};

struct Desktop::Window {
  Desktop* owner = nullptr;
  std::string label;             // "main", "settings", "login"
  GtkWidget* widget = nullptr;   // the GtkWindow
  bool hide_on_close = false;    // `main` goes on in the tray
  GtkWidget* overlay = nullptr;  // `main`: the overlay its views are stacked in
  std::vector<std::unique_ptr<View>> views;
};

// The pieces of the tray; items by id.
struct Desktop::Tray {
  GObject* indicator = nullptr;  // AppIndicator
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items;  // menu and account items
  std::vector<GtkWidget*> account_items;
  TrayTexts shown;
  bool shown_valid = false;
  std::optional<TrayTexts> waiting;  // texts that came before the indicator
  std::optional<TempDir> icon_dir;   // where the icon file lives for the tray host
  std::string title;                 // the indicator's first tooltip
};

// A message dialog, answered on the main thread.
void ask_confirm(GtkWindow* parent, const std::string& message, const std::string& title,
                 const std::string& kind, const std::string& ok_label,
                 const std::string& cancel_label, bool with_cancel,
                 std::function<void(bool)> answer);
// The file chooser of "dialog|open": the chosen paths (empty when
// cancelled), answered on the main thread.
void choose_files(GtkWindow* parent, bool directory, bool multiple, const std::string& title,
                  const std::string& default_path,
                  std::function<void(std::optional<std::vector<std::string>>)> answer);

// Runs `body` in `web_view`'s top frame as an async function whose
// arguments are the vardict `arguments` (in the script world `world`, or
// the page's own when null), and calls `done` on the main thread once it
// has run. The engine reads the arguments during the call and takes no
// reference of its own: this function holds them, floating or not, and
// releases them when the call is made.
void call_page_function(WebKitWebView* web_view, std::string_view body, GVariant* arguments,
                        const char* world, GAsyncReadyCallback done, gpointer data);

// Takes drags of files onto the view's web view from WebKit and hands the
// dropped paths to its page as the shell's drag events (drops.cpp).
void watch_file_drops(Desktop::View* view);

}  // namespace mvl
