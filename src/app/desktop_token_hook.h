#pragma once
// The stored desktop token as a hook (a state holding one function,
// app/registry.h): the portal adds it, the agent runtime calls it to hand an
// agent the knowledge server at a portal address. Not added, not signed in,
// or signed in at another portal: no token. Any thread; the token is never
// logged.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mvl {

struct DesktopTokenHook {
  std::function<std::optional<std::string>(std::string_view portal_url)> get;
};

}  // namespace mvl
