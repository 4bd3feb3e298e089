// The windows `main`, `settings` and `login`, and the views they hold.
#include <chrono>
#include <future>
#include <memory>

#include "app/event_names.h"
#include "core/log.h"
#include "desktop/gtk/desktop.h"
#include "desktop/gtk/desktop_internal.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/navigation.h"
#include "i18n/i18n.h"

namespace mvl {
namespace {

// In pixels. The sign-in window opens at this default size too, but only the main window gets the
// minimum below.
constexpr int kMainWidth = 1280;
constexpr int kMainHeight = 800;
constexpr int kMainMinWidth = 800;
constexpr int kMainMinHeight = 600;
constexpr int kSettingsWidth = 520;
constexpr int kSettingsHeight = 700;

constexpr const char* kLoginUserAgent =
    "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) MervolineShell/2.0 "
    "Mervoline/0.1";

// The view shows `page` and, from then on, only that page.
void load_page(Desktop::View* view, std::string_view page) {
  view->page = app_page_uri(page);
  view->home = view->page;
  // The load comes last, so that both fields already name the page when the navigation rules are
  // asked about it.
  webkit_web_view_load_uri(view->web_view, view->page.c_str());
}

Status exists_error(std::string_view label) {
  return Error{"a window with the label `" + std::string(label) + "` already exists"};
}

}  // namespace

// Makes the `main` window with the dashboard in it, or takes over one that exists: while
// main_made_for_automation_ is set, one call clears it and succeeds without touching the window,
// and a further call fails as a duplicate.
Status Desktop::create_main_shell() {
  return gtk::run_on_main([this]() -> Status {
    if (find_window("main") != nullptr) {
      if (!main_made_for_automation_) return exists_error("main");
      main_made_for_automation_ = false;
      return ok_status();
    }
    Window* window = new_window("main");
    window->hide_on_close = true;
    GtkWindow* gtk_window = GTK_WINDOW(window->widget);
    gtk_window_set_title(gtk_window, "");
    gtk_window_set_default_size(gtk_window, kMainWidth, kMainHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMainMinWidth;
    minimum.min_height = kMainMinHeight;
    // With this flag alone GTK reads just the two minimum fields; the zeros in the rest of the
    // struct set no limit.
    gtk_window_set_geometry_hints(gtk_window, nullptr, &minimum, GDK_HINT_MIN_SIZE);

    // Only the dashboard at start: the editor's view is made when it is
    // first shown (switch_view), in the dashboard's web process.
    View* dashboard = make_view("dashboard", window, true);
    // The dashboard is the overlay's base child, so editor_view can later lay the editor over the
    // same area without moving the dashboard to another parent.
    window->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(dashboard->web_view));
    gtk_container_add(GTK_CONTAINER(window->widget), window->overlay);
    load_page(dashboard, "dashboard.html");

    gtk_widget_show_all(window->widget);
    gtk_window_present(gtk_window);
    return {};
  });
}

// Finds the editor's view or makes it on first use; null when the dashboard or the overlay it
// builds on is missing. It touches widgets directly, so it must be called on the main thread, as
// switch_view does.
Desktop::View* Desktop::editor_view(Window& main) {
  if (View* existing = find_view("editor")) return existing;
  View* dashboard = find_view("dashboard");
  if (dashboard == nullptr || main.overlay == nullptr) return nullptr;
  // Our own page, like the dashboard: it shares the dashboard's process.
  View* editor = make_view("editor", &main, true, dashboard->web_view);
  gtk_overlay_add_overlay(GTK_OVERLAY(main.overlay), GTK_WIDGET(editor->web_view));
  load_page(editor, "editor.html");
  return editor;
}

Status Desktop::show_main_window() {
  return gtk::run_on_main([this]() -> Status {
    Window* window = find_window("main");
    if (window == nullptr) {
      // create_main_shell calls run_on_main again from inside this function, so run_on_main has to
      // run its work in place when it is already on the main thread. A new window is presented
      // there; a failure is logged and not returned.
      const Status created = create_main_shell();
      if (!created) log_line("[gtk] cannot create the main window: {}", created.error());
      return {};
    }
    // Deiconify restores a minimized window and show brings back a hidden one; present alone is
    // left to raise it.
    gtk_window_deiconify(GTK_WINDOW(window->widget));
    gtk_widget_show(window->widget);
    gtk_window_present(GTK_WINDOW(window->widget));
    return {};
  });
}

// Leaves the view's name in two ways: stored for take_pending_view, and sent as an event. It is
// stored first, so whoever asks once the window is up finds it. A later call overwrites a name not
// yet taken, and the name itself is not checked here.
Status Desktop::open_view(std::string_view view) {
  {
    // The lock ends with this block. build_tray takes the same mutex on the main thread, and
    // show_main_window waits for that thread, so holding the lock across the call could block
    // both.
    std::lock_guard lock(pending_mutex_);
    if (pending_registered_) pending_view_ = std::string(view);
  }
  (void)show_main_window();
  events::emit(*this, events::kOpenView, std::string(view));
  return {};
}

// Hands out the stored view once: the exchange empties it, so a second call gets nothing until
// open_view stores another. Before build_tray has set pending_registered_ there is nothing to
// take.
std::optional<std::string> Desktop::take_pending_view() {
  std::lock_guard lock(pending_mutex_);
  if (!pending_registered_) return std::nullopt;
  return std::exchange(pending_view_, std::nullopt);
}

bool Desktop::window_visible(std::string_view label) const {
  return gtk::run_on_main([this, name = std::string(label)] {
    Window* window = find_window(name);
    if (window == nullptr || !gtk_widget_get_visible(window->widget)) return false;
    GdkWindow* gdk = gtk_widget_get_window(window->widget);
    // A widget marked visible but not yet realized has no GdkWindow and so no state to read; it
    // counts as visible. A minimized window does not, although GTK still calls its widget visible.
    return gdk == nullptr || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
  });
}

// Shows the dashboard for `home` and the editor for `files`, hiding the other. The name is checked
// before editor_view runs, so an unknown one makes no view and changes nothing on screen.
Status Desktop::switch_view(std::string_view view) {
  return gtk::run_on_main([this, name = std::string(view)]() -> Status {
    View* dashboard = find_view("dashboard");
    if (dashboard == nullptr) return Error{"dashboard webview not found"};
    if (name != "home" && name != "files") return Error{"Unknown view: " + name};
    const bool home = name == "home";
    // Going home only looks the editor up: if it was never opened there is nothing to hide, and no
    // reason to make it.
    View* editor = home ? find_view("editor") : editor_view(*dashboard->window);
    if (!home && editor == nullptr) return Error{"editor webview not found"};
    gtk_widget_set_visible(GTK_WIDGET(dashboard->web_view), home);
    if (editor != nullptr) gtk_widget_set_visible(GTK_WIDGET(editor->web_view), !home);
    return {};
  });
}

Status Desktop::open_settings_window() {
  return gtk::run_on_main([this]() -> Status {
    if (Window* existing = find_window("settings")) {
      gtk_widget_show(existing->widget);
      gtk_window_present(GTK_WINDOW(existing->widget));
      return {};
    }
    Window* window = new_window("settings");
    GtkWindow* gtk_window = GTK_WINDOW(window->widget);
    gtk_window_set_title(gtk_window, translate(locale(), "tray.windowSettings").c_str());
    // Our own page: in the dashboard's web process when there is one.
    View* dashboard = find_view("dashboard");
    View* view =
        make_view("settings", window, true, dashboard != nullptr ? dashboard->web_view : nullptr);
    // A window that cannot be resized takes the size its content requests, so the size is set on
    // the view; a default size on the window would not hold.
    gtk_widget_set_size_request(GTK_WIDGET(view->web_view), kSettingsWidth, kSettingsHeight);
    gtk_window_set_resizable(gtk_window, FALSE);
    gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(view->web_view));
    load_page(view, "index.html");
    gtk_widget_show_all(window->widget);
    gtk_window_present(gtk_window);
    return {};
  });
}

// Opens the sign-in window at `url`. Each refusal comes before new_window, so a failed call leaves
// no empty window behind.
Status Desktop::open_login_window(std::string_view url) {
  return gtk::run_on_main([this, address = std::string(url)]() -> Status {
    if (find_window("login") != nullptr) return exists_error("login");
    // Only an address the window would show: `https`, or `http` of a
    // loopback host.
    std::vector<std::string> origins = sign_in_origins(address);
    // sign_in_origins leaves out an address it does not accept, so the lookup then fails: plain
    // `http` on a remote host ends here. The `about:` test is needed because sign_in_may_show
    // accepts the blank documents that frames use.
    if (!sign_in_may_show(origins, address) || address.starts_with("about:")) {
      return Error{"the sign-in address is not a web address"};
    }
    Window* window = new_window("login");
    GtkWindow* gtk_window = GTK_WINDOW(window->widget);
    gtk_window_set_title(gtk_window, translate(locale(), "tray.windowLogin").c_str());
    gtk_window_set_default_size(gtk_window, kMainWidth, kMainHeight);
    // The portal's pages come from the web: a process of their own, never
    // one shared with our bridged pages.
    View* view = make_view("login", window, false);
    // The origins and the user agent are set before the load, so they already hold for the first
    // request.
    view->sign_in_origins = std::move(origins);
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view->web_view), kLoginUserAgent);
    gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(view->web_view));
    view->home = address;
    webkit_web_view_load_uri(view->web_view, address.c_str());
    gtk_widget_show_all(window->widget);
    gtk_window_present(gtk_window);
    return {};
  });
}

// Destroys the window without the close request that request_close sends, so no close handler can
// keep it. The work is posted: success means only that it was handed over, and an unknown label
// does nothing.
Status Desktop::destroy_window(std::string_view label) {
  gtk::post_to_main([this, name = std::string(label)] {
    if (Window* window = find_window(name)) gtk_widget_destroy(window->widget);
  });
  return {};
}

Status Desktop::close_window(std::string_view label) {
  request_close(label);
  return {};
}

// Unlike show_main_window, this makes no missing window and does not ask for a minimized one to be
// restored.
Status Desktop::show_window(std::string_view label) {
  return gtk::run_on_main([this, name = std::string(label)]() -> Status {
    Window* window = find_window(name);
    if (window == nullptr) return Error{"window not found"};
    gtk_widget_show(window->widget);
    gtk_window_present(GTK_WINDOW(window->widget));
    return {};
  });
}

bool Desktop::has_window(std::string_view label) const {
  return gtk::run_on_main(
      [this, name = std::string(label)] { return find_window(name) != nullptr; });
}

bool Desktop::has_web_view(std::string_view label) const {
  return gtk::run_on_main([this, name = std::string(label)] { return find_view(name) != nullptr; });
}

Result<std::string> Desktop::web_view_url(std::string_view label) {
  return gtk::run_on_main([this, name = std::string(label)]() -> Result<std::string> {
    View* view = find_view(name);
    if (view == nullptr) return Error{"webview not found"};
    // WebKit owns this text and may replace it on the next navigation, so it is copied while still
    // on the main thread. Before any load it is null, which becomes an empty string.
    const char* uri = webkit_web_view_get_uri(view->web_view);
    return std::string(uri != nullptr ? uri : "");
  });
}

namespace {

constexpr auto kWebKitWait = std::chrono::seconds(10);

// Carries the answer from the main thread to the waiting caller. It lives on the heap because the
// caller may time out and return first; whoever answers deletes it.
struct CookieCall {
  std::promise<Result<std::vector<WebCookie>>> answer;
};

// Takes ownership of the call and answers it exactly once, with the error or the cookies.
void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieCall> call(static_cast<CookieCall*>(data));
  GError* error = nullptr;
  GList* cookies =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error != nullptr) {
    call->answer.set_value(Error{error->message});
    g_error_free(error);
    return;
  }
  std::vector<WebCookie> out;
  for (GList* item = cookies; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    const char* domain = soup_cookie_get_domain(cookie);
    out.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie),
                   domain != nullptr ? std::optional<std::string>(domain) : std::nullopt});
    // The finish call hands over both the list and its cookies, so each cookie is freed once its
    // texts are copied, and the list after the loop.
    soup_cookie_free(cookie);
  }
  g_list_free(cookies);
  call->answer.set_value(std::move(out));
}

struct ClearCall {
  std::promise<Status> answer;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearCall> call(static_cast<ClearCall*>(data));
  GError* error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  if (error != nullptr) {
    call->answer.set_value(Error{error->message});
    g_error_free(error);
    return;
  }
  call->answer.set_value(Status{});
}

// Gives up after kWebKitWait. A late answer does no harm: the promise keeps the shared state
// alive, and the result is dropped with it.
template <typename T>
Result<T> wait_webkit(std::future<Result<T>>& answer) {
  if (answer.wait_for(kWebKitWait) != std::future_status::ready)
    return Error{"WebKit did not answer in time"};
  return answer.get();
}

}  // namespace

// Returns the cookies that apply to the address the view shows now, not all that are stored. A
// view with no address yet gives the same error as a missing one.
Result<std::vector<WebCookie>> Desktop::web_view_cookies(std::string_view label) {
  // WebKit delivers its answer through the main loop, so waiting on that thread would block the
  // very answer awaited.
  if (gtk::on_main_thread()) return Error{"cookies cannot be awaited on the main thread"};
  auto* call = new CookieCall;
  std::future<Result<std::vector<WebCookie>>> answer = call->answer.get_future();
  // From here the posted function owns `call`, and then on_cookies does; this thread keeps only
  // the future. The label is copied because the caller's text may be gone when the function runs
  // after a timeout.
  gtk::post_to_main([this, call, name = std::string(label)] {
    View* view = find_view(name);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view->web_view) : nullptr;
    if (view == nullptr || uri == nullptr) {
      call->answer.set_value(Error{"webview not found"});
      delete call;
      return;
    }
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(web_context_));
    webkit_cookie_manager_get_cookies(cookies, uri, nullptr, on_cookies, call);
  });
  return wait_webkit(answer);
}

// The label only has to name an existing view. What is cleared belongs to the whole web context,
// so other views that use it lose their data too.
Status Desktop::clear_browsing_data(std::string_view label) {
  if (gtk::on_main_thread()) return Error{"clearing cannot be awaited on the main thread"};
  auto* call = new ClearCall;
  std::future<Status> answer = call->answer.get_future();
  gtk::post_to_main([this, call, name = std::string(label)] {
    if (find_view(name) == nullptr) {
      call->answer.set_value(Error{"webview not found"});
      delete call;
      return;
    }
    // A time span of 0 means data of any age. on_cleared takes over `call`.
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(web_context_),
                                      WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared, call);
  });
  if (answer.wait_for(kWebKitWait) != std::future_status::ready)
    return Error{"WebKit did not answer in time"};
  return answer.get();
}

// Asks as the window's close button would: GTK sends the delete event, so a handler may hide the
// window or keep it, where destroy_window would not ask.
void Desktop::request_close(std::string_view label) {
  gtk::post_to_main([this, name = std::string(label)] {
    if (Window* window = find_window(name)) gtk_window_close(GTK_WINDOW(window->widget));
  });
}

}  // namespace mvl
