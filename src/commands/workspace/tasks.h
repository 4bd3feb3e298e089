#pragma once
// Commands over the task boards (`TASKS.md`). Guards as in commands/guards.h.
//
//   read_tasks(path)   sync  -> TaskBoard of that file; "outside_workspace",
//                               the read error
//   all_tasks          async -> [ProjectTasks] of every project's board; []
//                               without a workspace
//
// Boards are answered as generic JSON values (keys in byte order).

#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"

namespace mvl {

void register_tasks_commands(CommandTable& table);

Result<json::Value> read_tasks(CommandContext& ctx, const std::string& path);
Result<json::Value> all_tasks(CommandContext& ctx);

}  // namespace mvl
