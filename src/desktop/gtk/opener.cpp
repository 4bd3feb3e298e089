// Opening files, folders and addresses with the system's default handlers,
// through GIO (never through a shell). A file that is a program, a script,
// an installer or a launcher (desktop/program_files.h) is never handed to
// its handler: the folder that holds it opens instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/control_chars.h"
#include "core/file_read.h"
#include "core/log.h"
#include "desktop/gtk/desktop.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/navigation.h"
#include "desktop/program_files.h"
#include "os/child.h"

namespace mvl {
namespace {

constexpr std::size_t kHeadBytes = 4096;

Status launch_uri(const std::string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch =
      display == nullptr ? g_app_launch_context_new()
                         : G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  // The handler gets the user's environment, not the program's own choices.
  for (const std::string& name : own_setting_names()) {
    g_app_launch_context_unsetenv(launch, name.c_str());
  }
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
  g_object_unref(launch);
  if (launched) return {};
  std::string text = error != nullptr ? error->message : "cannot open";
  if (error != nullptr) g_error_free(error);
  return Error{text};
}

// The first bytes of a regular file; none for anything else (a FIFO or a
// device is never read).
std::optional<std::string> regular_file_head(const std::filesystem::path& path) {
  Result<int> opened = open_regular_file(path);
  if (!opened.ok()) return std::nullopt;
  const int fd = *opened;
  struct stat st {};
  std::optional<std::string> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::array<char, kHeadBytes> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    head = std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  return head;
}

std::string guess_type(const char* name, const std::string* head) {
  const auto* data = head == nullptr ? nullptr : reinterpret_cast<const guchar*>(head->data());
  gchar* type = g_content_type_guess(name, data, head == nullptr ? 0 : head->size(), nullptr);
  std::string out = type == nullptr ? "" : type;
  g_free(type);
  return out;
}

// Whether the file runs code when its handler opens it: the content types
// GIO guesses from its names alone, from its data alone and from both.
bool is_program(const std::filesystem::path& path, const std::string& head) {
  const std::string name = path.filename().string();
  std::vector<std::string> guessed{guess_type(nullptr, &head)};
  for (const std::string& variant : type_guess_names(name)) {
    guessed.push_back(guess_type(variant.c_str(), nullptr));
    guessed.push_back(guess_type(variant.c_str(), &head));
  }
  return is_program_file(name, head, guessed, [](std::string_view type, std::string_view program) {
    return g_content_type_is_a(std::string(type).c_str(), std::string(program).c_str()) != FALSE;
  });
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string text = uri == nullptr ? "" : uri;
  g_free(uri);
  return text;
}

}  // namespace

Status Desktop::open_path(const std::filesystem::path& path) {
  if (path.empty()) return Error{"nothing to open"};
  return gtk::run_on_main([path]() -> Status {
    std::filesystem::path target = path;
    if (const std::optional<std::string> head = regular_file_head(path);
        head && is_program(path, *head)) {
      target = path.parent_path();
      log_line("[opener] a program or installer opens as its folder: {}", path.filename().string());
    }
    const std::string uri = file_uri(target);
    if (uri.empty() || target.empty()) return Error{"cannot open " + path.string()};
    return launch_uri(uri);
  });
}

Status Desktop::open_url(std::string_view url) {
  // A mail link keeps only its address, subject and body fields: never one
  // that makes the mail program attach a local file.
  // A line break or another control character never reaches the handler,
  // which could read it as the end of the address.
  if (has_control_chars(url)) return Error{"the address holds a control character"};
  const std::string text = safe_mail_link(url);
  if (text.empty() || text.find(':') == std::string::npos) return Error{"not an address"};
  return gtk::run_on_main([text] { return launch_uri(text); });
}

}  // namespace mvl
