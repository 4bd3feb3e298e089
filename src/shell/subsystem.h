#pragma once
// The shell's own part of the start: the setup steps that build the surface,
// start the index worker and the file watcher, queue the start-up index
// jobs, and start the timers and the portal probe (the order is in
// shell/app.h). Called once from the list of subsystems (shell/subsystems.h).

#include <filesystem>
#include <optional>

#include "app/registry.h"

namespace mvl {

void register_shell_subsystem(AppRegistry& registry);

// Where the start looks for the embedding model: the resources folder joined
// with "models/potion-multilingual-128M"; none when there is no resources
// folder.
std::optional<std::filesystem::path> bundled_model_dir();

}  // namespace mvl
