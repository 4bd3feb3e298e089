#pragma once
// The stored desktop token as a hook (a state holding one function,
// app/registry.h): the portal adds it, the agent runtime calls it to hand an
// agent the knowledge server. Not added, or not signed in: no token. Any
// thread; the token is never logged.

#include <functional>
#include <optional>
#include <string>

namespace mvl {

struct DesktopTokenHook {
  std::function<std::optional<std::string>()> get;
};

}  // namespace mvl
