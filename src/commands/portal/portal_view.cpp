/*
 * Binds two command names to the portal view functions, both taking the cloud id; the cursor may
 * be absent, the path may not.
 */
#include "commands/portal/portal_view.h"

#include "portal/project_views.h"

namespace mvl {

void register_portal_view_commands(CommandTable& table) {
  using K = CommandKind;
  using Id = std::int64_t;
  table.add("project_view", K::async, project_view, arg<Id>("cloudId"),
            arg<std::optional<std::string>>("cursor"));
  table.add("project_view_file", K::async, project_view_file, arg<Id>("cloudId"),
            arg<std::string>("path"));
}

}  // namespace mvl
