// The web context, the program's scheme, the web views and their policies,
// and event delivery.
#include "desktop/gtk/desktop.h"

#include <libsoup/soup.h>

#include "core/log.h"
#include "desktop/gtk/bridge.h"
#include "desktop/gtk/desktop_internal.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/page_call.h"
#include "desktop/navigation.h"
#include "i18n/i18n.h"
#include "os/folders.h"

namespace mvl {
namespace {

// An address for a log line: without its query and fragment.
std::string without_query(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string_view mime_essence(std::string_view mime) {
  const std::size_t semicolon = mime.find(';');
  return semicolon == std::string_view::npos ? mime : mime.substr(0, semicolon);
}

void refuse_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void set_headers(WebKitURISchemeResponse* response, std::string_view content_type,
                 const std::string& policy) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  webkit_uri_scheme_response_set_http_headers(response, headers);
}

// A path of our scheme that names no file: "not found", never another page.
void answer_not_found(WebKitURISchemeRequest* request, const AppContext& context) {
  static constexpr std::string_view kText = "not found\n";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kText.data(), static_cast<gssize>(kText.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(kText.size()));
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  set_headers(response, "text/plain; charset=utf-8", context.base_policy);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const AppContext& context = static_cast<Desktop*>(data)->app_context();
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  // Only our own views get our files: not a request without a view, not
  // the portal's page in the sign-in window.
  if (asking == nullptr || g_object_get_data(G_OBJECT(asking), "mvl-view") == nullptr ||
      g_object_get_data(G_OBJECT(asking), "mvl-login") != nullptr) {
    refuse_request(request, "not available");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    refuse_request(request, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = resolve_asset(context.assets, path == nullptr ? "/" : path);
  if (file == nullptr) {
    answer_not_found(request, context);
    return;
  }
  const std::string_view mime = mime_type_for(file->path);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_essence(mime)).c_str());
  set_headers(response, mime, response_policy(context, *file));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Whether a response would be saved rather than shown: a type the view
// cannot show, or one its server marks as an attachment.
bool is_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers =
      response == nullptr ? nullptr : webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  const gboolean parsed =
      soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
  const bool attachment =
      parsed && disposition != nullptr && g_ascii_strcasecmp(disposition, "inline") != 0;
  g_free(disposition);
  const char* raw = soup_message_headers_get_one(headers, "Content-Disposition");
  return attachment || (!parsed && raw != nullptr);
}

// Navigation rules (desktop/navigation.h): our views keep their one page,
// the sign-in window keeps to the portal's hosts; a click or a new window
// to an address in the opener's scope goes to the system instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<Desktop::View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded into a view.
    if (is_download(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      const char* uri = webkit_uri_request_get_uri(
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
      log_line("[gtk] {} refused a download: {}", view->label,
               without_query(uri == nullptr ? "" : uri));
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = raw == nullptr ? "" : raw;
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const Grant& grant = view->owner->grant();

  if (!new_window) {
    const bool stays = view->label == "login" ? sign_in_may_show(view->sign_in_origins, url)
                                              : own_view_may_navigate(view->page, url, clicked);
    if (stays && clicked && view->showing_crash_message) {
      // The person pressed the message's reload button.
      log_line("[gtk] {} loads its page again on request", view->label);
      view->showing_crash_message = false;
      view->crashes.reset();
    }
    if (stays) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if ((clicked || new_window) && url_in_scope(grant, url)) {
    const Status opened = view->owner->open_url(url);
    if (!opened) log_line("[gtk] cannot open a link: {}", opened.error());
  } else if (!url.empty()) {
    log_line("[gtk] {} stays where it is instead of going to {}", view->label, without_query(url));
  }
  return TRUE;
}

// Our views show their own page only. The navigation rules cannot tell the
// top frame from the preview's frame for an inline document that a script
// (never a link) asks for: should the top frame ever commit another
// document, the view's page loads again.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<Desktop::View*>(data);
  if (event == WEBKIT_LOAD_FINISHED && view->reloading) {
    // The reload after a crash is done: a new web process shows the page.
    view->reloading = false;
    const char* uri = webkit_web_view_get_uri(web_view);
    if (uri != nullptr && is_own_page(view->home, uri)) {
      log_line("[gtk] {} loads its page again in a new web process", view->label);
    }
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: what the one before sent of its calls in parts is gone.
  view->calls.clear();
  if (view->page.empty()) return;
  const char* uri = webkit_web_view_get_uri(web_view);
  if (uri != nullptr && is_own_page(view->page, uri)) return;
  log_line("[gtk] {} left its page; it loads the page again", view->label);
  webkit_web_view_load_uri(web_view, view->page.c_str());
}

// No view of ours downloads anything, whichever way the download started.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request == nullptr ? nullptr : webkit_uri_request_get_uri(request);
  log_line("[gtk] a download was refused: {}", without_query(uri == nullptr ? "" : uri));
  webkit_download_cancel(download);
}

// `window.open` of any view: the address goes to the opener when it is in
// its scope; no view is ever made for it.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<Desktop::View*>(data);
  WebKitURIRequest* request =
      action == nullptr ? nullptr : webkit_navigation_action_get_request(action);
  const char* raw = request == nullptr ? nullptr : webkit_uri_request_get_uri(request);
  const std::string url = raw == nullptr ? "" : raw;
  if (url_in_scope(view->owner->grant(), url)) {
    const Status opened = view->owner->open_url(url);
    if (!opened) log_line("[gtk] cannot open a new window's address: {}", opened.error());
  } else if (!url.empty()) {
    log_line("[gtk] {} asked for a new window outside the opener's scope", view->label);
  }
  return nullptr;
}

// Pages get no camera, microphone, location, notifications or the like.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* view = static_cast<Desktop::View*>(data);
  log_line("[gtk] web process of {} ended ({})", view->label,
           reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  view->owner->view_process_ended(*view);
}

gboolean on_close_request(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<Desktop::Window*>(data);
  if (!window->hide_on_close) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<Desktop::Window*>(data);
  window->owner->forget_window_record(window);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  return desktop->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "mervoline");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// No view reaches the network ahead of a load (no DNS look-up or
// connection for a link or a <link rel=dns-prefetch|preconnect|prefetch|
// preload>), and a link's `download` attribute starts no download: the
// sandboxed preview shows untrusted pages, and no page of ours needs these.
void switch_off_early_loads(WebKitSettings* settings) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "enable-dns-prefetching") !=
      nullptr) {
    g_object_set(settings, "enable-dns-prefetching", FALSE, nullptr);
  }
  static constexpr std::string_view kOff[] = {
      "LinkDNSPrefetch", "LinkPreconnect", "LinkPreconnectEarlyHints",
      "LinkPrefetch",    "LinkPreload",    "DownloadAttribute"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const std::string_view off : kOff) {
      if (id != nullptr && off == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// When a web process gives back what the engine keeps of pages gone. A page
// load leaves the engine holding memory of the page before it (its caches,
// compiled code and allocator pages), and it lets go of it only under memory
// pressure, which by default means a third of the machine's memory: under
// steady work each load left the dashboard's web process 15-40 MB larger for
// good. The dashboard holds about 90 MB once every view has been shown and
// up to 105 MB under steady work, so the engine's own handler looks every
// 10 s and, above 105 MB, collects in full, drops its caches and compiled
// code and returns its free pages (above 95 MB only its caches). Looking
// every 30 s left a fifth more after the work; every 10 s costs no
// processor time that the steady bench can tell. A view that needs more
// pays that once a poll and keeps working; no process is ever ended for
// its size.
WebKitMemoryPressureSettings* page_memory_pressure() {
  constexpr guint kLimitMb = 160;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kLimitMb);
  // The strict mark first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(settings, 105.0 / kLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 95.0 / kLimitMb);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 10);
  return settings;
}

void set_default_icon(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr) &&
                       gdk_pixbuf_loader_close(loader, nullptr);
  if (written) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gtk_window_set_default_icon(pixbuf);
    }
  }
  g_object_unref(loader);
}

}  // namespace

Desktop::Desktop(const AppContext& context, DesktopOptions options)
    : context_(context), options_(options) {
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (auto data = app_data_dir()) {
    const std::string base = (*data / "webview/data").string();
    const std::string cache = (*data / "webview/cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  // Made with compositing off: `run` sets WEBKIT_DISABLE_COMPOSITING_MODE
  // at the start (every view paints on the processor, see make_view).
  WebKitMemoryPressureSettings* pressure = page_memory_pressure();
  web_context_ =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data_manager);
  // Our pages are an application, not browsing, and every resource comes
  // from memory through our own scheme: the viewer model keeps no resource
  // that no page uses and no page for going back. The browser model's kept
  // resources grew the dashboard's web process by half in minutes of view
  // switching, never given back in the idle time after (bench/steady_work).
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), nullptr);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  set_default_icon(context_.default_window_icon);
  bridge_ = std::make_unique<Bridge>(*this);
}

Desktop::~Desktop() = default;

void Desktop::attach(Dispatch dispatch, ConfigStore& config) {
  config_ = &config;
  bridge_->attach(std::move(dispatch));
}

void Desktop::set_tray_actions(TrayActions actions) { tray_actions_ = std::move(actions); }

const Grant& Desktop::grant() const { return context_.grant; }

std::string Desktop::locale() const {
  return ui_locale_or_default(config_ != nullptr ? config_->load().ui_locale : std::nullopt);
}

Desktop::Window* Desktop::new_window(const std::string& label) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  window->label = label;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  Window* raw = window.get();
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_close_request), raw);
  g_signal_connect(window->widget, "destroy", G_CALLBACK(on_window_destroyed), raw);
  windows_.push_back(std::move(window));
  return raw;
}

void Desktop::forget_window_record(Window* window) {
  // The record may be in use further up the stack (a signal of one of its
  // views): free it once the current callback is over.
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      std::shared_ptr<Window> gone(std::move(*it));
      windows_.erase(it);
      for (auto& view : gone->views) {
        // The views are destroyed with the window, after this: no signal
        // of theirs (nor of their content managers, which the engine may
        // keep a while longer) reaches the record again.
        if (view->web_view != nullptr) {
          g_signal_handlers_disconnect_by_data(
              webkit_web_view_get_user_content_manager(view->web_view), view.get());
          g_signal_handlers_disconnect_by_data(view->web_view, view.get());
        }
        view->web_view = nullptr;
      }
      gtk::post_to_main([gone] {});
      return;
    }
  }
}

Desktop::Window* Desktop::find_window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

Desktop::View* Desktop::find_view(std::string_view label) const {
  for (const auto& w : windows_) {
    for (const auto& v : w->views) {
      if (v->label == label) return v.get();
    }
  }
  return nullptr;
}

Desktop::View* Desktop::make_view(const std::string& label, Window* window, bool bridged,
                                  WebKitWebView* related) {
  auto view = std::make_unique<View>();
  view->owner = this;
  view->label = label;
  view->window = window;
  view->bridged = bridged;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (bridged) bridge_->connect(*view, manager);
  // The configuration's language, for a page that has no stored language of
  // its own (read when the view is made; the settings view stores both).
  if (bridged && config_ != nullptr) {
    const std::optional<std::string> configured = config_->load().ui_locale;
    if (configured == "en" || configured == "pl") {
      const std::string source = "window.__mvlUiLocale = '" + *configured + "';";
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
  }
  // Every view paints on the processor, without GPU compositing: our pages
  // are text, lists and forms, and the sign-in window's are forms. They show
  // sooner and take far less memory so (no GL context and render buffers in
  // the web process; with a software GL driver 100 MiB and 250 ms at start),
  // and the program leaves GDK's GL unloaded (see main.cpp). Set before the
  // view exists, so WebKit never tries GL for it.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras", FALSE,
      "enable-write-console-messages-to-stdout", options_.automation ? TRUE : FALSE, nullptr);
  switch_off_early_loads(settings);
  // A related view takes the web context of the view it is related to, and
  // whether automation controls it.
  view->web_view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         manager, "settings", settings, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                         manager, "settings", settings, "is-controlled-by-automation",
                         options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_set_data(G_OBJECT(view->web_view), "mvl-view", view.get());
  if (label == "login") g_object_set_data(G_OBJECT(view->web_view), "mvl-login", view.get());

  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
  g_signal_connect(view->web_view, "create", G_CALLBACK(on_create), view.get());
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
  g_signal_connect(view->web_view, "permission-request", G_CALLBACK(on_permission_request),
                   nullptr);
  g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   view.get());
  if (bridged) watch_file_drops(view.get());
  View* raw = view.get();
  window->views.push_back(std::move(view));
  return raw;
}

WebKitWebView* Desktop::automation_view() {
  if (find_window("main") == nullptr) {
    const Status created = create_main_shell();
    if (!created) log_line("[gtk] cannot create the main window: {}", created.error());
    else main_made_for_automation_ = true;
  }
  View* dashboard = find_view("dashboard");
  return dashboard == nullptr ? nullptr : dashboard->web_view;
}

void Desktop::emit(std::string_view name, const json::Value& payload) {
  queue_event({std::string(name), json::dump_compact(payload), false, std::nullopt});
}

void Desktop::emit_serialized(std::string_view name, std::string payload_json) {
  queue_event({std::string(name), std::move(payload_json), false, std::nullopt});
}

void Desktop::emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
  queue_event({std::string(name),
               std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true,
               std::nullopt});
}

void Desktop::queue_event(OutboxEvent event) {
  bool first = false;
  {
    std::lock_guard lock(queued_mutex_);
    first = queued_.empty();
    queued_.push_back(std::move(event));
  }
  // One main-loop turn takes every event that arrived before it runs.
  if (first) gtk::post_to_main([this] { deliver_queued(); });
}

void Desktop::deliver_queued() {
  std::vector<OutboxEvent> events;
  {
    std::lock_guard lock(queued_mutex_);
    events.swap(queued_);
  }
  for (const OutboxEvent& event : events) post_to_views(event, false);
  for (const auto& window : windows_) {
    for (const auto& view : window->views) send_next_script(*view);
  }
}

void Desktop::deliver(const std::string& name, const std::string& payload_json,
                      const std::optional<std::string>& target) {
  post_to_views({name, payload_json, false, target}, true);
}

void Desktop::post_to_views(const OutboxEvent& event, bool send) {
  const std::optional<std::string>& target = event.target;
  for (const auto& window : windows_) {
    for (const auto& view : window->views) {
      if (!view->bridged || view->web_view == nullptr) continue;
      if (target && *target != view->label && *target != window->label) continue;
      const char* uri = webkit_web_view_get_uri(view->web_view);
      if (uri == nullptr || !is_app_uri(uri)) continue;
      view->outbox.push(event);
      if (send) send_next_script(*view);
    }
  }
}

namespace {

void on_script_run(GObject* source, GAsyncResult* result, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  auto* web_view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(web_view, result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  desktop->view_script_done(web_view);
}

}  // namespace

void Desktop::send_next_script(View& view) {
  if (view.web_view == nullptr) {
    view.outbox.clear();
    return;
  }
  std::optional<OutboxScript> script = view.outbox.next_script();
  if (!script) return;
  // The payloads go as the function's arguments (valid UTF-8, see the
  // outbox), handed to the page as strings without being read as script.
  std::vector<std::pair<std::string, std::string>> arguments;
  arguments.reserve(script->arguments.size());
  for (std::size_t i = 0; i < script->arguments.size(); ++i) {
    arguments.emplace_back("a" + std::to_string(i), std::move(script->arguments[i]));
  }
  gtk::call_in_page(view.web_view, script->body, gtk::page_arguments(arguments), nullptr,
                    on_script_run, this);
}

void Desktop::view_script_done(WebKitWebView* web_view) {
  // The pending call keeps `web_view` alive, so no other view has its address.
  for (const auto& window : windows_) {
    for (const auto& view : window->views) {
      if (view->web_view != web_view) continue;
      view->outbox.script_done();
      send_next_script(*view);
      return;
    }
  }
}

namespace {

struct CrashReload {
  Desktop* desktop;
  WebKitWebView* web_view;  // a reference of its own
};

gboolean on_crash_pause_over(gpointer data) {
  std::unique_ptr<CrashReload> reload(static_cast<CrashReload*>(data));
  reload->desktop->reload_after_crash(reload->web_view);
  g_object_unref(reload->web_view);
  return G_SOURCE_REMOVE;
}

// The plain page a view shows once it has crashed too often: what happened
// and a reload button, a link to the view's own page.
std::string crash_message_page(const std::string& locale, const std::string& home) {
  auto escaped = [](const std::string& text) {
    char* markup = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = markup;
    g_free(markup);
    return out;
  };
  return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
         "body{font:15px sans-serif;color:#2b2824;background:#f6f3ee;margin:0;display:flex;"
         "height:100vh;align-items:center;justify-content:center;text-align:center}"
         "a{display:inline-block;margin-top:16px;padding:8px 18px;border-radius:6px;"
         "background:#2b2824;color:#fff;text-decoration:none}</style></head><body><div><p>" +
         escaped(translate(locale, "shell.viewStopped")) + "</p><a href=\"" + escaped(home) +
         "\">" + escaped(translate(locale, "shell.viewReload")) + "</a></div></body></html>";
}

}  // namespace

void Desktop::view_process_ended(View& view) {
  view.outbox.clear();
  view.calls.clear();
  view.reloading = false;
  if (view.web_view == nullptr || view.home.empty()) return;
  if (view.crashes.ended(ViewCrashes::Clock::now()) == ViewRecovery::show_message) {
    log_line("[gtk] {} crashed {} times within a minute; it waits for a reload", view.label,
             kViewCrashLimit);
    view.showing_crash_message = true;
    const std::string page = crash_message_page(locale(), view.home);
    webkit_web_view_load_alternate_html(view.web_view, page.c_str(), view.home.c_str(), nullptr);
    return;
  }
  // The reload starts a new web process. One that ends before it has
  // told the engine who it is takes the whole program with it (the engine
  // treats that as fatal), so the new start waits: for the machine to
  // settle, longer after each recent end.
  const std::chrono::milliseconds pause = view.crashes.pause();
  log_line("[gtk] {} waits {} ms before it loads its page again", view.label, pause.count());
  auto* reload = new CrashReload{this, WEBKIT_WEB_VIEW(g_object_ref(view.web_view))};
  g_timeout_add(static_cast<guint>(pause.count()), on_crash_pause_over, reload);
}

void Desktop::reload_after_crash(WebKitWebView* web_view) {
  for (const auto& window : windows_) {
    for (const auto& view : window->views) {
      if (view->web_view != web_view || view->showing_crash_message) continue;
      view->reloading = true;
      webkit_web_view_load_uri(web_view, view->home.c_str());
      return;
    }
  }
}

}  // namespace mvl
