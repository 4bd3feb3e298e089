/*
 * Collects the paths a new user needs and formats them as aligned text. `start_places` gathers
 * them from the configuration and the folder lookups, leaving a field empty when its lookup fails,
 * and `first_start_notice` turns each gap into other wording. Ask `is_first_start` before the
 * configuration is saved, because the file's existence is what it tests.
 */
#include "shell/first_start.h"

#include <system_error>

#include "os/autostart.h"
#include "os/folders.h"

namespace mvl {

namespace fs = std::filesystem;

bool is_first_start() {
  Result<fs::path> path = config_path();
  if (!path.ok()) return true;
  std::error_code ec;
  // The error_code overload does not throw; a failed check gives false and so counts as a first
  // start.
  return !fs::exists(*path, ec);
}

StartPlaces start_places(const AppConfig& config) {
  StartPlaces places;
  if (Result<fs::path> path = config_path(); path.ok()) places.config_file = *path;
  places.workspace = config.workspace_root;
  places.index_root = index_root_dir();
  places.data_dir = app_data_dir();
  places.autostart = config.autostart;
  if (Result<fs::path> entry = autostart_entry_path(); entry.ok()) places.autostart_entry = *entry;
  if (Result<fs::path> program = running_program_path(); program.ok()) places.program = *program;
  return places;
}

std::string first_start_notice(const StartPlaces& p) {
  std::string out = "[app] first start: where things are\n";
  const auto line = [&out](std::string_view label, const std::string& text) {
    out += "[app]   ";
    out += label;
    // Pads labels to a column of 15: "index" (5) gets 10 spaces, "configuration" (13) gets 2. A
    // label of 15 or more still gets one space.
    out.append(label.size() < 15 ? 15 - label.size() : 1, ' ');
    out += text;
    out += '\n';
  };
  line("configuration", p.config_file.empty()
                            ? std::string("(no configuration folder: settings are not kept)")
                            : p.config_file.string());
  line("workspace", p.workspace.string() +
                        " (choose another on the welcome screen or in the dashboard's settings)");
  line("index", (p.index_root / "<project key>").string() +
                    "/ (one index a project; MVL_DB_ROOT moves them)");
  line("file history", (p.workspace / ".mervoline" / "history").string() + "/");
  std::string logs = "this standard error stream";
  // Without a data folder the line names standard error alone.
  if (p.data_dir)
    logs += "; agent transcript notes in " + (*p.data_dir / "mvl-transcript-debug.log").string();
  line("logs", logs);
  if (p.autostart) {
    line("autostart",
         "on: " +
             (p.autostart_entry ? p.autostart_entry->string() : std::string("an autostart entry")) +
             " starts " + (p.program ? p.program->string() : std::string("the program")) +
             " at every login; switch it off in the dashboard's settings view");
  } else {
    line("autostart", "off");
  }
  return out;
}

}  // namespace mvl
