#include "shell/app.h"

#include <cstdlib>
#include <system_error>

#include "core/log.h"
#include "platform/folders.h"
#include "shell/commands.h"
#include "shell/ingest_worker.h"
#include "workspace/agent_files.h"
#include "workspace/config.h"
#include "workspace/new_file.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

std::optional<fs::path> bundled_model_dir() {
  std::optional<fs::path> resources = resources_dir();
  if (!resources) return std::nullopt;
  return *resources / "models" / "potion-multilingual-128M";
}

App::App(AppOptions options)
    : options_(std::move(options)),
      hub_(options_.front_end ? *options_.front_end : no_front_end_),
      commands_(build_command_table()),
      ctx_{options_.config ? *options_.config : file_config_,
           hub_,
           options_.opener ? *options_.opener : headless_opener_,
           options_.clock ? *options_.clock : system_clock_,
           options_.windows ? *options_.windows : headless_windows_,
           options_.tray ? *options_.tray : headless_tray_,
           states_,
           pool_,
           stop_} {}

App::~App() { shutdown(); }

namespace {

template <typename F>
void start_thread(std::vector<std::thread>& threads, F&& body) {
  try {
    threads.emplace_back(std::forward<F>(body));
  } catch (const std::system_error& e) {
    log_line("[app] cannot start a thread: {}", e.what());
  }
}

}  // namespace

void App::queue_start_jobs(const IngestSender& sender) {
  const fs::path root = ctx_.config.load().workspace_root;
  if (!is_folder_path(root)) return;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    if (!is_unlinked_folder_path(folder) || !path_has_entry(folder / "_project.md")) continue;
    (void)install_knowledge_skill(folder);
    (void)sender.send(IngestJob{IngestKind::Reindex, root, folder, {}});
  }
}

Status App::setup(const SetupSurface& surface) {
  if (set_up_) return Error{"setup has already run"};
  set_up_ = true;
  clean_stale_config_temps();
  if (surface.build_tray) MVL_TRY(surface.build_tray());

  if (std::optional<fs::path> model = bundled_model_dir()) {
    if (is_folder_path(*model)) {
      ::setenv("MVL_MODEL_DIR", model->c_str(), 1);
      log_line("[app] MVL_MODEL_DIR = {}", path_text(*model));
    } else {
      log_line("[app] model dir absent ({}) → keyword-only RAG", path_text(*model));
    }
  }
  log_line("[app] Local-first start → multi-webview shell (dashboard.html)");

  if (surface.create_main_shell) MVL_TRY(surface.create_main_shell());

  IngestQueue queue = make_ingest_queue();
  start_thread(threads_, [this, receiver = std::move(queue.receiver)]() mutable {
    ingest_worker(std::move(receiver), hub_);
  });
  states_.ingest = std::make_unique<ManagedIngestSender>(queue.sender);

  pool_.spawn([this, sender = queue.sender] {
    watch_workspace_files(ctx_, sender, options_.hooks.record_file_version);
  });

  queue_start_jobs(queue.sender);

  start_thread(threads_, [this] { startup_config_refresh(ctx_); });
  start_thread(threads_, [this] {
    friction_scan_timer_thread(ctx_.clock, stop_, options_.hooks.friction_scan);
  });
  start_thread(threads_, [this] { curation_timer_thread(ctx_.clock, stop_, options_.hooks.curation_pass); });

  subscribe_tray_flags(hub_, tray_flags_);
  start_thread(threads_, [this] {
    tray_status_thread(ctx_.clock, stop_, tray_flags_, options_.hooks.tray_refresh);
  });

  if (options_.hooks.backend_status_probe) {
    pool_.spawn([this] { options_.hooks.backend_status_probe(ctx_); });
  }
  queue.sender.reset();
  return {};
}

void App::shutdown() {
  stop_.request();
  if (states_.ingest) states_.ingest->close_queue();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace mvl
