#pragma once
// Commands over the signed-in account: the desktop token, the cached
// identity, the portal address and the portal's kind.
//
//   get_token                  sync  -> the token text or null; the token
//                                       file's read error
//   store_token(token)         sync  -> null; writes the token file only
//   delete_token               sync  -> null; removes the tool-server
//                                       configuration and the token file; no
//                                       event, no revocation
//   disconnect                 sync  -> null; revokes the token on the portal
//                                       (background), deletes it and the
//                                       identity, disables the tray's account
//                                       items, emits "auth-changed"
//   set_backend_url(url)       sync  -> null; "unknown_server" for an address
//                                       outside the known portals; a new
//                                       portal signs out as disconnect does
//                                       and clears team, collections, kind
//   get_identity               sync  -> Identity or null
//   refresh_identity           async -> Identity; "not_signed_in", the
//                                       portal client's error texts
//   backend_status             async -> BackendStatus {kind, version,
//                                       environment, status}
//   agent_knowledge(tabId)     sync  -> AgentKnowledge {attached, url}: whether
//                                       the tab's agent was started with the
//                                       knowledge tool server, and then the
//                                       server's address (<portal>/mcp)
// Errors of the files and of config.json are their writers' texts.

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/api_client.h"
#include "portal/identity.h"

namespace mvl {

struct AgentKnowledge {
  bool attached = false;
  std::optional<std::string> url;
  bool operator==(const AgentKnowledge&) const = default;
};

constexpr auto json_record(AgentKnowledge*) {
  using R = AgentKnowledge;
  using namespace json::fields;
  return record("AgentKnowledge", required("attached", &R::attached), nullable("url", &R::url));
}

void register_account_commands(CommandTable& table);

Result<std::optional<std::string>> get_token_command(CommandContext& ctx);
Status store_token(CommandContext& ctx, const std::string& token);
Status delete_token(CommandContext& ctx);
Status disconnect(CommandContext& ctx);
Status set_backend_url(CommandContext& ctx, const std::string& url);
std::optional<Identity> get_identity_command(CommandContext& ctx);
AgentKnowledge agent_knowledge(CommandContext& ctx, const std::string& tab_id);

}  // namespace mvl
