/*
 * Manages the desktop sign-in: the token file, the cached identity and the portal address they
 * belong to. Disconnecting and moving to another portal follow the same path: start the
 * revocation, delete the token file, then clear the identity and announce the change. Storing or
 * deleting a token alone touches neither the identity nor the event.
 */
#include "commands/portal/account.h"

#include "app/event_names.h"
#include "core/text.h"
#include "os/folders.h"
#include "portal/sign_in.h"
#include "workspace/agent_files.h"
#include "workspace/portal_urls.h"

namespace mvl {

namespace {

// Call this once the token file is gone. The event goes last, so a listener that asks again finds
// the identity already cleared.
void signed_out(CommandContext& ctx) {
  clear_identity();
  ctx.tray.set_account_menu_items_enabled(false);
  events::emit(ctx.events, events::kAuthChanged);
}

}  // namespace

Result<std::optional<std::string>> get_token_command(CommandContext&) { return get_token(); }

Status store_token(CommandContext& ctx, const std::string& token) {
  return write_token_file(token, ctx.config.load().dashboard_url);
}

Status delete_token(CommandContext&) {
  // Without an app data folder there is no configuration to remove, and the token file is still
  // deleted.
  if (const std::optional<std::filesystem::path> dir = app_data_dir()) remove_mcp_config(*dir);
  return delete_token_file();
}

Status disconnect(CommandContext& ctx) {
  // Revoking has to come before the deletion, while the token is still there to be revoked.
  revoke_desktop_token(ctx);
  MVL_TRY(delete_token_file());
  signed_out(ctx);
  return {};
}

Status set_backend_url(CommandContext& ctx, const std::string& url) {
  const std::string address(strip_trailing_slashes(url));
  if (!is_known_portal_url(address)) return Error{"unknown_server"};
  AppConfig config = ctx.config.load();
  // Both sides are compared without trailing slashes, so an address differing only in those counts
  // as unchanged and keeps the sign-in.
  if (strip_trailing_slashes(config.dashboard_url) == address) return {};
  // The revocation reads the stored address, which still names the portal
  // that issued the token.
  revoke_desktop_token(ctx);
  // Team, collections and profile belong to the old portal, so they are dropped in the same update
  // that stores the new address. If this update fails, the token file and identity stay in place.
  MVL_TRY(ctx.config.update([&](AppConfig& stored) {
    stored.dashboard_url = address;
    stored.enabled_collection_ids.clear();
    stored.selected_team_id.reset();
    stored.backend_profile.reset();
    return true;
  }));
  MVL_TRY(delete_token_file());
  signed_out(ctx);
  return {};
}

std::optional<Identity> get_identity_command(CommandContext&) { return get_identity(); }

AgentKnowledge agent_knowledge(CommandContext& ctx, const std::string& tab_id) {
  AgentKnowledge out;
  const AttachedAgents* attached = ctx.states.find<AttachedAgents>();
  out.attached = attached != nullptr && agent_cwd_active(*attached, tab_id);
  // The address is filled in only for an attached tab; otherwise `url` stays null.
  if (out.attached)
    out.url = std::string(strip_trailing_slashes(ctx.config.load().dashboard_url)) + "/mcp";
  return out;
}

void register_account_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("get_token", K::sync, get_token_command);
  table.add("store_token", K::sync, store_token, arg<Text>("token"));
  table.add("delete_token", K::sync, delete_token);
  table.add("disconnect", K::sync, disconnect);
  table.add("set_backend_url", K::sync, set_backend_url, arg<Text>("url"));
  table.add("get_identity", K::sync, get_identity_command);
  table.add("refresh_identity", K::async,
            [](CommandContext& ctx) { return refresh_identity(ctx); });
  table.add("backend_status", K::async,
            [](CommandContext& ctx) { return fetch_backend_status(ctx); });
  table.add("agent_knowledge", K::sync, agent_knowledge, arg<Text>("tabId"));
}

}  // namespace mvl
