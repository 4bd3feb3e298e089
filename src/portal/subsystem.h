#pragma once
// What the team portal client brings to the application: the process's one
// PortalInboxCache (portal/reports.h), the running editor assistant chats
// (portal/editor_assistant.h), and the start's one-off probe of the
// portal's status (a task of the pool, in the last setup phase): it brings
// `backend_profile` up to date through fetch_backend_status and drops the
// result, failures included. Called once from the list of subsystems
// (shell/subsystems.h).

#include "app/registry.h"

namespace mvl {

void register_portal_subsystem(AppRegistry& registry);

}  // namespace mvl
