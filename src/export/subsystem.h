#pragma once
// What the document export brings to the application: its one shared
// state, the `PandocDocxProbe` that remembers for the life of the process
// whether pandoc can write DOCX (export/docx.h). No background work; the
// front end starts every export. Called once from the list of subsystems
// (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_export_subsystem(AppRegistry& registry);

}  // namespace mvl
