#pragma once
// The desktop token and the cached identity of the signed-in user: two small
// files directly in the application configuration folder (os/folders.h),
// `token` (the bearer credential of every portal request, UTF-8, exactly as
// given, and on its own last line "portal <address>", the portal that
// issued it) and `identity.json` (the `Identity` record, two-space pretty form,
// no final line break).
//
// Both are secrets: the folder is made 0700, each file is written through a
// private temporary sibling (mode 0600) and a rename (core/atomic_write.h).
// A token is never logged, and only the command `get_token` hands it out.
//
// A token file with non-blank content means signed in, for the whole
// program. No lock guards the files: each write is one rename, and a reader
// sees the old or the new file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/http.h"

namespace mvl {

struct TeamInfo {
  std::int64_t id = 0;
  std::string name;
  std::string slug;
  bool operator==(const TeamInfo&) const = default;
};

constexpr auto json_record(TeamInfo*) {
  using R = TeamInfo;
  using namespace json::fields;
  return record("TeamInfo", required("id", &R::id), required("name", &R::name),
                required("slug", &R::slug));
}

struct IdentityGroup {
  std::int64_t id = 0;
  std::string name;
  bool isManager = false;
  bool operator==(const IdentityGroup&) const = default;
};

constexpr auto json_record(IdentityGroup*) {
  using R = IdentityGroup;
  using namespace json::fields;
  return record("IdentityGroup", required("id", &R::id), required("name", &R::name),
                defaulted("isManager", &R::isManager));
}

struct Identity {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  std::int64_t team_id = 0;
  std::vector<TeamInfo> teams;
  std::optional<std::string> role;
  std::vector<IdentityGroup> groups;
  bool operator==(const Identity&) const = default;
};

constexpr auto json_record(Identity*) {
  using R = Identity;
  using namespace json::fields;
  return record("Identity", required("id", &R::id), required("email", &R::email),
                nullable("name", &R::name), required("team_id", &R::team_id).alias("teamId"),
                defaulted("teams", &R::teams), nullable("role", &R::role),
                defaulted("groups", &R::groups));
}

struct MeUser {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
};

constexpr auto json_record(MeUser*) {
  using R = MeUser;
  using namespace json::fields;
  return record("MeUser", required("id", &R::id), required("email", &R::email),
                nullable("name", &R::name));
}

struct MeResponse {
  MeUser user;
  std::int64_t currentTeamId = 0;
  std::vector<TeamInfo> teams;
  std::optional<std::string> role;
  std::vector<IdentityGroup> groups;
};

constexpr auto json_record(MeResponse*) {
  using R = MeResponse;
  using namespace json::fields;
  return record("MeResponse", required("user", &R::user),
                required("currentTeamId", &R::currentTeamId), defaulted("teams", &R::teams),
                nullable("role", &R::role), defaulted("groups", &R::groups));
}

// The configuration folder, created (0700) with its missing parents.
// "Could not find config directory" when no folder can be determined.
Result<std::filesystem::path> desktop_config_dir();

// The token with the address of the portal that issued it (trailing
// slashes dropped; the token trimmed). A token holding a line break is
// refused ("invalid_token"): it could never be sent as a header.
Status write_token_file(std::string_view token, std::string_view portal_url);
// The text alone, as files of older versions hold it (no portal address).
Status write_token_file(std::string_view token);
// A missing file is success.
Status delete_token_file();

struct StoredToken {
  std::string token;                  // trimmed, not blank
  std::optional<std::string> portal;  // none in files of older versions
};

// The token file read: the text before a last line "portal <address>" is
// the token, trimmed; a file without that line is the token alone. None
// when the file is missing or the token blank.
Result<std::optional<StoredToken>> get_stored_token();
// The token of `get_stored_token`.
Result<std::optional<std::string>> get_token();
// The token when it may go to the portal at `portal_url`: a token file that
// names the portal which issued the token hands it out only for that address
// (trailing slashes aside), so a changed portal address never receives it;
// a file of an older version, naming none, for any address. None when
// signed out or when the token is another portal's (logged).
Result<std::optional<std::string>> get_token_for(std::string_view portal_url);

Result<std::filesystem::path> identity_path();
// None on every failure (no file, unreadable, invalid).
std::optional<Identity> get_identity();
// The names under which the signed-in user appears in the workspace's files
// (`identity_aliases` of the display name and the e-mail; the display name is
// the name unless it is blank, else the e-mail). Empty without an identity.
std::vector<std::string> my_aliases();
// Every failure is ignored.
void clear_identity();
Status save_identity(const Identity& identity);

// Makes the identity's team the selected team when none is selected.
Status adopt_identity_team(CommandContext& ctx, const Identity& identity);

// The team a shared project belongs to: the configuration's selected team;
// without one, the cached identity's team, which then becomes the selected
// team. None without either; the configuration writer's error.
Result<std::optional<std::int64_t>> selected_or_identity_team(CommandContext& ctx);

// Asks the portal who the user is (GET {base}/api/v1/crewvault/me), caches
// the answer and adopts its team. "not_signed_in" without a token (nothing
// is sent).
Result<Identity> refresh_identity(CommandContext& ctx);

}  // namespace mvl
