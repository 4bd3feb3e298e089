/*
 * One table is filled by three registration functions and returned by value.
 */
#include "shell/commands.h"

namespace mvl {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_index_commands(table);
  register_workspace_commands(table);
  return table;
}

}  // namespace mvl
