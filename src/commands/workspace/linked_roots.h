#pragma once
// Commands over the linked project roots of the configured workspace
// (`linked-roots.json`, workspace/linked_roots.h). All synchronous.
//
//   list_linked_roots                  -> [LinkedRoot]; never fails
//   add_linked_root(path, project)     -> null; the registry's errors
//   remove_linked_root(path, project?) -> null; removes every entry of that
//                                         path (of that project, when given)

#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "workspace/linked_roots.h"

namespace mvl {

void register_linked_roots_commands(CommandTable& table);

std::vector<LinkedRoot> list_linked_roots(CommandContext& ctx);
Status add_linked_root(CommandContext& ctx, const std::string& path, const std::string& project);
Status remove_linked_root(CommandContext& ctx, const std::string& path,
                          const std::optional<std::string>& project);

}  // namespace mvl
