// Opening files, folders and addresses with the system's default handlers,
// through GIO (never through a shell).
#include "desktop/gtk/desktop.h"
#include "desktop/gtk/main_thread.h"

namespace mvl {
namespace {

Status launch_uri(const std::string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch =
      display == nullptr ? nullptr : G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
  if (launch != nullptr) g_object_unref(launch);
  if (launched) return {};
  std::string text = error != nullptr ? error->message : "cannot open";
  if (error != nullptr) g_error_free(error);
  return Error{text};
}

}  // namespace

Status Desktop::open_path(const std::filesystem::path& path) {
  if (path.empty()) return Error{"nothing to open"};
  return gtk::run_on_main([path]() -> Status {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    const std::string text = uri == nullptr ? "" : uri;
    g_free(uri);
    if (text.empty()) return Error{"cannot open " + path.string()};
    return launch_uri(text);
  });
}

Status Desktop::open_url(std::string_view url) {
  // A mail link never makes the mail program attach a local file.
  const std::string text = without_mail_attachments(url);
  if (text.empty() || text.find(':') == std::string::npos) return Error{"not an address"};
  return gtk::run_on_main([text] { return launch_uri(text); });
}

}  // namespace mvl
