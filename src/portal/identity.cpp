/*
 * Keeps the portal sign-in on disk as two files in the app's config folder: the token, with the
 * address of the portal it belongs to, and the user's identity as JSON. A refresh takes the token
 * only if it fits the configured portal, asks that portal who the user is, then rewrites the
 * identity file and fills in the selected team if none is set. Token readers pass read errors on,
 * while identity readers treat a missing or unreadable file as no identity. Nothing is held in
 * memory here, so getters go back to the files.
 */
#include "portal/identity.h"

#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/log.h"
#include "core/text.h"
#include "files/root.h"
#include "os/folders.h"
#include "portal/api_client.h"
#include "workspace/identity_names.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTokenFile = "token";
constexpr std::string_view kIdentityFile = "identity.json";
// The trailing space belongs to the marker. Token files already on disk depend on this exact text:
// with another marker their second line would be read as part of the token.
constexpr std::string_view kPortalLine = "portal ";

// Ensures the private folder as a side effect, even for a read or a delete; `identity_path` does
// not.
Result<fs::path> token_path() {
  MVL_ASSIGN_OR_RETURN(fs::path dir, desktop_config_dir());
  return dir / kTokenFile;
}

}  // namespace

Result<fs::path> desktop_config_dir() {
  const std::optional<fs::path> dir = app_config_dir();
  if (!dir) return Error{"Could not find config directory"};
  MVL_TRY(ensure_private_dir(*dir));
  return *dir;
}

// Token " abc " with portal "P//" is stored as the lines "abc" and "portal P", the form
// `get_stored_token` takes apart.
Status write_token_file(std::string_view token, std::string_view portal_url) {
  token = trim_whitespace(token);
  // Checked after trimming, so only a break left inside the token is refused; its last part could
  // otherwise pass for the portal line.
  if (token.find_first_of("\r\n") != std::string_view::npos) return Error{"invalid_token"};
  while (!portal_url.empty() && portal_url.back() == '/') portal_url.remove_suffix(1);
  MVL_ASSIGN_OR_RETURN(fs::path path, token_path());
  std::string text(token);
  // An empty or multi-line address is left out without an error; the token is then bound to no
  // portal.
  if (!portal_url.empty() && portal_url.find_first_of("\r\n") == std::string_view::npos) {
    text += "\n";
    text += kPortalLine;
    text += portal_url;
    text += "\n";
  }
  return files::write_file(path.parent_path(), path, text, files::WriteOptions::private_mode());
}

// Stores the text unchanged, with no trimming, line check or added portal line.
Status write_token_file(std::string_view token) {
  MVL_ASSIGN_OR_RETURN(fs::path path, token_path());
  return files::write_file(path.parent_path(), path, token, files::WriteOptions::private_mode());
}

Status delete_token_file() {
  MVL_ASSIGN_OR_RETURN(fs::path path, token_path());
  const Status removed = files::remove_file(path.parent_path(), path);
  // A file that is already gone counts as deleted, so signing out twice succeeds.
  if (!removed.ok() && removed.code() != ErrorCode::not_found) return removed;
  return {};
}

Result<std::optional<StoredToken>> get_stored_token() {
  MVL_ASSIGN_OR_RETURN(fs::path path, token_path());
  std::error_code error;
  // Looks at the link itself, so a dangling link goes on to the read instead of counting as no
  // token.
  if (!fs::exists(fs::symlink_status(path, error)) || error) return std::optional<StoredToken>();
  MVL_ASSIGN_OR_RETURN(std::string text, files::read_text(path.parent_path(), path));
  std::string_view body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  StoredToken stored;
  // "abc\nportal P\n" has lost its last break here: the break is at 3, the portal starts at 4 + 7
  // = 11, and the token is the first 3 characters. A one-line file is all token, whatever it
  // starts with.
  const std::size_t line = body.rfind('\n');
  if (line != std::string_view::npos && body.substr(line + 1).starts_with(kPortalLine)) {
    const std::string_view portal = trim_whitespace(body.substr(line + 1 + kPortalLine.size()));
    if (!portal.empty()) stored.portal = std::string(portal);
    body = body.substr(0, line);
  }
  const std::string_view bare = trim_whitespace(body);
  if (bare.empty()) return std::optional<StoredToken>();
  stored.token = std::string(bare);
  return std::optional<StoredToken>(std::move(stored));
}

Result<std::optional<std::string>> get_token() {
  MVL_ASSIGN_OR_RETURN(std::optional<StoredToken> stored, get_stored_token());
  if (!stored) return std::optional<std::string>();
  return std::optional<std::string>(std::move(stored->token));
}

Result<std::optional<std::string>> get_token_for(std::string_view portal_url) {
  MVL_ASSIGN_OR_RETURN(std::optional<StoredToken> stored, get_stored_token());
  if (!stored) return std::optional<std::string>();
  // A token without a portal passes for whichever address is asked. Trailing slashes are ignored
  // on both sides. A mismatch looks like no token to the caller, so `refresh_identity` answers
  // "not_signed_in".
  if (stored->portal &&
      strip_trailing_slashes(*stored->portal) != strip_trailing_slashes(portal_url)) {
    log_line(
        "[auth] the token was issued by another portal address than the configured one: not sent");
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(stored->token));
}

Result<fs::path> identity_path() {
  const std::optional<fs::path> dir = app_config_dir();
  if (!dir) return Error{"Could not find config directory"};
  return *dir / kIdentityFile;
}

std::optional<Identity> get_identity() {
  Result<fs::path> path = identity_path();
  if (!path.ok()) return std::nullopt;
  Result<std::string> text = files::read_text(path->parent_path(), *path);
  if (!text.ok()) return std::nullopt;
  Result<Identity> identity = json::read_text<Identity>(*text);
  if (!identity.ok()) return std::nullopt;
  return std::move(identity).value();
}

std::vector<std::string> my_aliases() {
  const std::optional<Identity> identity = get_identity();
  if (!identity) return {};
  // A blank name counts as none, and the email then stands in as the display name.
  const bool named = identity->name && !trim_whitespace(*identity->name).empty();
  const std::string display = named ? *identity->name : identity->email;
  return identity_aliases(display, identity->email);
}

void clear_identity() {
  Result<fs::path> path = identity_path();
  if (!path.ok()) return;
  (void)files::remove_file(path->parent_path(), *path);
}

Status save_identity(const Identity& identity) {
  MVL_ASSIGN_OR_RETURN(fs::path path, identity_path());
  MVL_TRY(ensure_private_dir(path.parent_path()));
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(identity));
  return files::write_file(path.parent_path(), path, text, files::WriteOptions::private_mode());
}

// Works from local files only; with neither a selection nor a stored identity the result is empty,
// not an error.
Result<std::optional<std::int64_t>> selected_or_identity_team(CommandContext& ctx) {
  if (std::optional<std::int64_t> selected = ctx.config.load().selected_team_id) return selected;
  const std::optional<Identity> identity = get_identity();
  if (!identity) return std::optional<std::int64_t>{};
  MVL_TRY(adopt_identity_team(ctx, *identity));
  return std::optional<std::int64_t>{identity->team_id};
}

Status adopt_identity_team(CommandContext& ctx, const Identity& identity) {
  return ctx.config.update([&](AppConfig& config) {
    // Tested on the config being updated, so a team chosen since the caller's own load is kept.
    if (config.selected_team_id) return false;
    config.selected_team_id = identity.team_id;
    return true;
  });
}

Result<Identity> refresh_identity(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  // Token check and client use the same loaded config, so the token goes to the address it was
  // checked against.
  MVL_ASSIGN_OR_RETURN(std::optional<std::string> token, get_token_for(config.dashboard_url));
  if (!token) return Error{"not_signed_in"};
  MVL_ASSIGN_OR_RETURN(ApiClient client,
                       api_client_new(config.dashboard_url, std::move(*token), std::nullopt));
  HttpRequest request;
  request.url = client.base_url + "/api/v1/crewvault/me";
  request.no_accept = true;
  const HttpOutcome outcome = client.http.send(add_bearer(client, std::move(request)));
  if (!outcome.answered()) return Error{outcome.failure.description};
  if (std::optional<std::string> error = portal_status_error(outcome.response->status)) {
    return Error{*error};
  }
  // An answer can have a good status and a lost body; stopping here keeps a cut-off body from
  // being reported as a decoding error.
  if (outcome.response->body_error) return Error{*outcome.response->body_error};
  Result<MeResponse> me = json::read_text<MeResponse>(outcome.response->body);
  if (!me.ok()) return me.error_record().prefixed("error decoding response body: ");
  Identity identity;
  identity.id = me->user.id;
  identity.email = me->user.email;
  identity.name = me->user.name;
  identity.team_id = me->currentTeamId;
  identity.teams = me->teams;
  identity.role = me->role;
  identity.groups = me->groups;
  // Saved before the team is adopted: a failed save leaves the config untouched, while a failed
  // adoption leaves the new identity on disk.
  MVL_TRY(save_identity(identity));
  MVL_TRY(adopt_identity_team(ctx, identity));
  return identity;
}

}  // namespace mvl
