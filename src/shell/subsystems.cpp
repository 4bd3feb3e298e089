/*
 * Passes one registry through ten registration functions, the shell's first, so that each
 * subsystem can add its part. A new subsystem needs both its header and its call here, or it adds
 * nothing to the application.
 */
#include "shell/subsystems.h"

#include "agent/subsystem.h"
#include "curation/subsystem.h"
#include "distill/subsystem.h"
#include "documents/subsystem.h"
#include "export/subsystem.h"
#include "knowledge/subsystem.h"
#include "kwel/subsystem.h"
#include "portal/subsystem.h"
#include "project_sync/subsystem.h"
#include "shell/subsystem.h"

namespace mvl {

void register_subsystems(AppRegistry& registry) {
  register_shell_subsystem(registry);
  register_documents_subsystem(registry);
  register_agent_subsystem(registry);
  register_distill_subsystem(registry);
  register_kwel_subsystem(registry);
  register_curation_subsystem(registry);
  register_knowledge_subsystem(registry);
  register_portal_subsystem(registry);
  register_sync_subsystem(registry);
  register_export_subsystem(registry);
}

}  // namespace mvl
