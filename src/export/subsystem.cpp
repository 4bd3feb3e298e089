/*
 * Adds one PandocDocxProbe, built without arguments, to the registry's states.
 */
#include "export/subsystem.h"

#include "export/docx.h"

namespace mvl {

void register_export_subsystem(AppRegistry& registry) {
  registry.states.emplace<PandocDocxProbe>();
}

}  // namespace mvl
