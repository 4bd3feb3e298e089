// mervoline: the desktop program.
//
//   mervoline [--automation] [--test-hooks]
//
// SIGTERM and SIGINT quit as the tray's quit item does (agents stopped).
// --automation lets WebKitWebDriver drive the web views (page tests only).
// --test-hooks makes the real-time signal SIGRTMIN+1 choose the tray's quit
// item and SIGRTMIN+2 close the main window from its title bar (the display
// tests have no tray host or window manager to click). SIGUSR1 and SIGUSR2
// stay the web engine's: its garbage collector stops its threads with one of
// them, and a handler of ours there freezes every page. With it,
// MVL_TEST_FOLDER_DIALOG answers the folder dialog (lines used one a call,
// the last again: a folder's path, or empty for a cancel), --open-login=<url>
// opens the sign-in window on that address after setup, and --tray-item=<id>
// chooses that item of the tray's menu after setup ("settings" opens the
// settings window).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "commands/distill/friction.h"
#include "commands/knowledge/sync.h"
#include "core/log.h"
#include "core/sanitizer.h"
#include "desktop/app_context.h"
#include "desktop/assets.h"
#include "desktop/gtk/desktop.h"
#include "desktop/gtk/main_thread.h"
#include "os/child.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "shell/app.h"
#include "shell/autostart_setting.h"
#include "shell/first_start.h"
#include "shell/timers.h"
#include "shell/tray_model.h"
#include "shell/tray_status.h"
#include "workspace/portal_urls.h"

namespace mvl {
namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(kFatalExit);
}

struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_app_context(embedded_assets(), embedded_icons(), known_portal_urls());
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack.
AppContext build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  ContextJob job;
  const int started = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    fatal("the generated application context failed during creation: " +
          (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(*job.result).value();
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// A desktop token is stored.
bool signed_in() {
  auto dir = app_config_dir();
  std::error_code ec;
  return dir && std::filesystem::is_regular_file(*dir / "token", ec) &&
         std::filesystem::file_size(*dir / "token", ec) > 0;
}

// The value of "--name=value", or none.
std::optional<std::string> flag_value(int argc, char** argv, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(prefix)) return std::string(arg.substr(prefix.size()));
  }
  return std::nullopt;
}

struct Program {
  Desktop* desktop;
  App* app;
  ConfigStore* config;
  std::optional<std::string> login_url;
  std::optional<std::string> tray_item;
  bool first_start = false;
};

// SIGTERM and SIGINT, through GLib's handler on the main loop.
gboolean on_quit_signal(gpointer data) {
  static_cast<Program*>(data)->desktop->handle_tray_menu_event("quit");
  return G_SOURCE_CONTINUE;
}

// The test hooks' signals reach the main loop through a pipe: the handler
// writes the signal's offset from SIGRTMIN (the one thing it may do), the
// loop reads it and acts.
int g_hook_pipe[2] = {-1, -1};
constexpr int kQuitHook = 1;
constexpr int kCloseHook = 2;

void on_hook_signal(int signal) {
  const int saved = errno;
  const char offset = static_cast<char>(signal - SIGRTMIN);
  [[maybe_unused]] const ssize_t written = ::write(g_hook_pipe[1], &offset, 1);
  errno = saved;
}

gboolean on_hook_pipe(gint fd, GIOCondition, gpointer data) {
  auto* program = static_cast<Program*>(data);
  char offset = 0;
  while (::read(fd, &offset, 1) == 1) {
    if (offset == kQuitHook) program->desktop->handle_tray_menu_event("quit");
    if (offset == kCloseHook) program->desktop->request_close("main");
  }
  return G_SOURCE_CONTINUE;
}

void install_test_hooks(Program& program) {
  if (!g_unix_open_pipe(g_hook_pipe, FD_CLOEXEC, nullptr)) {
    log_line("[app] the test hooks have no pipe: {}", std::strerror(errno));
    return;
  }
  (void)g_unix_set_fd_nonblocking(g_hook_pipe[0], TRUE, nullptr);
  (void)g_unix_set_fd_nonblocking(g_hook_pipe[1], TRUE, nullptr);
  g_unix_fd_add(g_hook_pipe[0], G_IO_IN, on_hook_pipe, &program);
  struct sigaction action {};
  action.sa_handler = on_hook_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int hook : {kQuitHook, kCloseHook}) ::sigaction(SIGRTMIN + hook, &action, nullptr);
}

gboolean run_setup(gpointer data) {
  auto* program = static_cast<Program*>(data);
  SetupSurface surface;
  surface.build_tray = [program] { return program->desktop->build_tray(); };
  surface.create_main_shell = [program] { return program->desktop->create_main_shell(); };
  const Status set_up = program->app->setup(surface);
  if (!set_up) fatal("Failed to setup app: " + set_up.error());
  sync_autostart_entry(*program->config);
  if (program->first_start) {
    const std::string notice = first_start_notice(start_places(program->config->load()));
    std::fputs(notice.c_str(), stderr);
    std::fflush(stderr);
    // The defaults are saved, so the notice comes once.
    const Status saved = program->config->update([](AppConfig&) { return true; });
    if (!saved) log_line("[app] cannot save the configuration: {}", saved.error());
  }
  if (program->login_url) {
    const Status opened = program->desktop->open_login_window(*program->login_url);
    if (!opened) log_line("[app] cannot open the sign-in window: {}", opened.error());
  }
  if (program->tray_item) program->desktop->handle_tray_menu_event(*program->tray_item);
  return G_SOURCE_REMOVE;
}

// WebKit notes on every start that it keeps acceleration off because GDK
// has no GL: that is the choice made in `run`, not a fault to show the user.
// Every other warning goes on as before.
void pass_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  constexpr std::string_view kGlOff =
      "Disabled hardware acceleration because GTK failed to initialize GL";
  if (message != nullptr && std::string_view(message).starts_with(kGlOff)) return;
  g_log_default_handler(domain, level, message, data);
}

}  // namespace

int run(int argc, char** argv) {
  // The environment is set here, before any thread exists, and never
  // changed after: GLib's and the web engine's threads read it.
  //
  // GDK chooses its GL visuals when it opens the display, which loads the
  // system's GL driver (90 ms at start with a software driver). Nothing of
  // ours draws with GDK's GL (the web views paint on the processor), so it
  // is off unless the user set GDK_GL. Every view paints on the processor
  // (see Desktop::make_view): told so before its web context exists, WebKit
  // does not open the GL display for a GPU renderer while making it (with a
  // software GL driver 100 ms of the start). The programs we start do not
  // inherit either choice (os/child.h); a value the user set is left alone.
  const bool gl_chosen = set_own_setting("GDK_GL", "disable");
  (void)set_own_setting("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  // Every collection of a page's script heap is a full one. By default the
  // engine collects the young objects often and the old ones rarely, and
  // what our pages throw away lives long enough to be old: a view's
  // replies, rows and the nodes of the views left behind. The dashboard's
  // web process under steady work (bench/steady_work) grew by 30-60 MB in
  // 7 minutes, never given back while idle, since nothing collects a page
  // that allocates nothing; with full collections it stays within a few MB
  // of where it began. Our pages' heaps are small (under 20 MB live), so a
  // full collection costs little more than a young one.
  (void)set_own_setting("JSC_useGenerationalGC", "false");
  // The agents installed with the program are found after the user's own,
  // by the usual PATH rules.
  add_bundled_agents_to_path();
  AppContext context = build_context();

  gtk::mark_main_thread();
  const bool display = gtk_init_check(&argc, &argv);
  if (!gl_chosen) g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, pass_warning, nullptr);
  if (!display) fatal("error while running Mervoline: cannot open the display");

  DesktopOptions options;
  options.automation = has_flag(argc, argv, "--automation");
  const bool test_hooks = has_flag(argc, argv, "--test-hooks");
  if (const char* answers = std::getenv("MVL_TEST_FOLDER_DIALOG"); test_hooks && answers) {
    std::string_view rest = answers;
    for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(lf + 1)) {
      options.folder_dialog_answers.emplace_back(rest.substr(0, lf));
    }
    options.folder_dialog_answers.emplace_back(rest);
  }
  Desktop desktop(context, options);

  // Before anything may save the configuration.
  const bool first_start = is_first_start();
  FileConfigStore file_config;
  AutostartConfigStore config(file_config);

  AppOptions app_options;
  app_options.front_end = &desktop;
  app_options.config = &config;
  app_options.opener = &desktop;
  app_options.windows = &desktop;
  app_options.tray = &desktop;
  app_options.dialogs = &desktop;
  App app(std::move(app_options));
  app.registry().states.emplace<TrayRefreshHook>(TrayRefreshHook{[&desktop, &config, &app] {
    const AppConfig current = config.load();
    const auto now = SystemClock().unix_secs().value_or(0);
    desktop.apply_tray_texts(
        tray_refresh_texts(current, tray_background_status(app.context()), now));
  }});

  desktop.attach([&app](Invocation call) { return app.invoke(std::move(call)); }, config);
  TrayActions actions;
  actions.signed_in = signed_in;
  actions.sync_now = [&app] { (void)tray_sync_task(app.context()); };
  actions.scan_now = [&app] { (void)scan_sessions_now_command(app.context()); };
  desktop.set_tray_actions(std::move(actions));

  Program program{&desktop, &app, &config, std::nullopt, std::nullopt, first_start};
  if (test_hooks) {
    install_test_hooks(program);
    program.login_url = flag_value(argc, argv, "--open-login");
    program.tray_item = flag_value(argc, argv, "--tray-item");
  }
  // A logout or system stop (SIGTERM) and Ctrl-C (SIGINT) quit as the
  // tray's quit item does.
  g_unix_signal_add(SIGTERM, on_quit_signal, &program);
  g_unix_signal_add(SIGINT, on_quit_signal, &program);
  g_idle_add(run_setup, &program);
  gtk_main();

  // The tray's quit: every agent ends with its process group, then the
  // program leaves without waiting for the workers (a sync or an index job
  // may be running).
  (void)app.stop_for_exit();
  check_leaks_now();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace mvl

int main(int argc, char** argv) { return mvl::run(argc, argv); }
