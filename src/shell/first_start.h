#pragma once
// What the desktop program tells on standard error at its first start (no
// `config.json` yet): where its configuration, workspace, index, file
// history and logs are, and that it starts with every login until the user
// switches that off.
//
//   [app] first start: where things are
//   [app]   configuration  <config folder>/config.json
//   [app]   workspace      <workspace root> (...)
//   [app]   index          <index root>/<project key>/ (...)
//   [app]   file history   <workspace root>/.mervoline/history/
//   [app]   logs           ...
//   [app]   autostart      on: <entry> starts <program> at every login; ...
//
// Pure but for `is_first_start`, which looks for the configuration file.

#include <filesystem>
#include <optional>
#include <string>

#include "workspace/config.h"

namespace mvl {

struct StartPlaces {
  std::filesystem::path config_file;
  std::filesystem::path workspace;
  std::filesystem::path index_root;
  std::optional<std::filesystem::path> data_dir;
  bool autostart = true;
  std::optional<std::filesystem::path> autostart_entry;
  std::optional<std::filesystem::path> program;
};

// No configuration file exists (or none can be located).
bool is_first_start();

// The places of this user and configuration, from the folders of os/ and
// the configuration's workspace root and autostart setting.
StartPlaces start_places(const AppConfig& config);

// The lines above, each ending in a line feed.
std::string first_start_notice(const StartPlaces& places);

}  // namespace mvl
