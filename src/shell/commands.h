#pragma once
// The command table of the program: each module that owns command bodies
// adds its commands in one registration function, next to the bodies and
// their argument decoders. `build_command_table` calls them all; the desktop
// program, mvl-invoke and the tests dispatch through the table it returns.

#include "shell/dispatch.h"

namespace mvl {

// get_config, save_config, list_linked_roots, is_url_configurable,
// set_crew_sync_enabled (shell/shell_commands.h).
void register_shell_commands(CommandTable& table);
// index_status, generate_index, file_neighbors, rebuild_index
// (shell/index_commands.h).
void register_index_commands(CommandTable& table);
// The workspace commands whose work the workspace foundation does
// (shell/workspace_commands.h).
void register_workspace_commands(CommandTable& table);

CommandTable build_command_table();

}  // namespace mvl
