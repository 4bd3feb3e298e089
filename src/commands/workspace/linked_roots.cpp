/*
 * Passes the configured root to the linked-roots registry, which loads, registers or updates the
 * entries. Removal is the one command that supplies its own edit, as a callback over the loaded
 * list.
 */
#include "commands/workspace/linked_roots.h"

#include "commands/guards.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

std::vector<LinkedRoot> list_linked_roots(CommandContext& ctx) {
  return load_linked_roots(configured_root(ctx));
}

Status add_linked_root(CommandContext& ctx, const std::string& path, const std::string& project) {
  return register_linked_root(configured_root(ctx), fs::path(path), project);
}

Status remove_linked_root(CommandContext& ctx, const std::string& path,
                          const std::optional<std::string>& project) {
  const fs::path folder{path};
  return update_linked_roots(configured_root(ctx), [&](std::vector<LinkedRoot>& roots) {
    // Paths are compared with same_path rather than as text. Without a project the second test is
    // true before `*project` is read, so a path linked for projects A and B loses both entries;
    // with A given, B stays.
    std::erase_if(roots, [&](const LinkedRoot& root) {
      return same_path(root.path, folder) && (!project || root.project == *project);
    });
    return true;
  });
}

void register_linked_roots_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("list_linked_roots", K::sync, list_linked_roots);
  table.add("add_linked_root", K::sync, add_linked_root, arg<Text>("path"), arg<Text>("project"));
  table.add("remove_linked_root", K::sync, remove_linked_root, arg<Text>("path"),
            arg<std::optional<Text>>("project"));
}

}  // namespace mvl
