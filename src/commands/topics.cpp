#include "commands/topics.h"

#include "commands/export/export.h"
#include "commands/index/index.h"
#include "commands/workspace/folders.h"
#include "commands/workspace/linked_roots.h"
#include "commands/workspace/projects.h"
#include "commands/workspace/settings.h"
#include "commands/workspace/tasks.h"

namespace mvl {

CommandTable build_command_table() {
  CommandTable table;
  // Workspace foundation.
  register_settings_commands(table);
  register_folders_commands(table);
  register_projects_commands(table);
  register_tasks_commands(table);
  register_linked_roots_commands(table);
  // Project index.
  register_index_commands(table);
  // Document export.
  register_export_commands(table);
  return table;
}

}  // namespace mvl
