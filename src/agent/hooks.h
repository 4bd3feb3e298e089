#pragma once
// What the agent runtime calls in other subsystems, as hooks (states
// holding one function, app/registry.h): the subsystem that provides the
// work adds the hook; a hook that nobody added is not called.
//
//   MemoryDistillHook     a claude session with a session id has ended:
//                         distil it (returns at once; the work runs on a
//                         thread of its own)
//   FrictionHarvestHook   the same session afterwards, and a file chat's
//                         session: harvest its friction signals, with the
//                         surface ("project", "document")
//
// The desktop token comes through app/desktop_token_hook.h.
//
// Called from the agents' output pumps and command bodies, on any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mvl {

struct CommandContext;

struct MemoryDistillHook {
  std::function<void(CommandContext& ctx, const std::string& session_id,
                     const std::filesystem::path& cwd)>
      run;
};

struct FrictionHarvestHook {
  std::function<void(CommandContext& ctx, const std::string& session_id,
                     const std::filesystem::path& cwd, std::string_view surface)>
      run;
};

}  // namespace mvl
