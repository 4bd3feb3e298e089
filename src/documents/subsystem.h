#pragma once
// What the workspace documents bring to the application: the file-history
// lock, the activity log's lock, the project locks and the watcher's
// recorder of file versions. Called once from the list of subsystems
// (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_documents_subsystem(AppRegistry& registry);

}  // namespace mvl
