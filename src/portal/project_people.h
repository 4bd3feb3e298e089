#pragma once
// The people of a shared project and the facts shared with the user's team,
// as the portal's desktop API answers them, read strictly into the records
// below: the front end always gets every key, in this order, with the
// defaults filled in; keys the records do not know are dropped.
//
// `fetch_project_people` / `fetch_project_facts` send one GET as
// send_json_request does (bearer token, accept, team header) and read a 2xx
// body as the record; a body lost on the way or one that is not a valid
// record prints a "[desktop] ..." line and gives "unknown". Error texts are
// otherwise the portal client's (portal/api_client.h).
//
// `desktop_facts_overview` sums the facts counters over the workspace's
// shared projects of the selected team: at most 20 projects (list order),
// asked one after another. "RouteMissing" or "Unauthorized" turns the whole
// overview into none; any other failure leaves that project out; none also
// when no project qualifies (then nothing is sent) or none could be read.
// Everything here runs on task threads and keeps no state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/api_client.h"

namespace mvl {

struct Me {
  std::int64_t user_id = 0;
  std::string access;
  bool pm = false;
  bool deputy = false;
  bool recipient = false;
  bool operator==(const Me&) const = default;
};

constexpr auto json_record(Me*) {
  using R = Me;
  using namespace json::fields;
  return record("Me", required("userId", &R::user_id), defaulted("access", &R::access),
                defaulted("pm", &R::pm), defaulted("deputy", &R::deputy),
                defaulted("recipient", &R::recipient));
}

struct ProjectPerson {
  std::int64_t user_id = 0;
  std::string name;
  std::string initials;
  bool owner = false;
  bool pm = false;
  bool deputy = false;
  std::string via;
  bool operator==(const ProjectPerson&) const = default;
};

constexpr auto json_record(ProjectPerson*) {
  using R = ProjectPerson;
  using namespace json::fields;
  return record("ProjectPerson", required("userId", &R::user_id), defaulted("name", &R::name),
                defaulted("initials", &R::initials), defaulted("owner", &R::owner),
                defaulted("pm", &R::pm), defaulted("deputy", &R::deputy),
                defaulted("via", &R::via));
}

struct Recipient {
  std::int64_t user_id = 0;
  std::string name;
  std::optional<std::int64_t> group_id;
  std::optional<std::string> group_name;
  std::optional<std::string> since;
  bool operator==(const Recipient&) const = default;
};

constexpr auto json_record(Recipient*) {
  using R = Recipient;
  using namespace json::fields;
  return record("Recipient", required("userId", &R::user_id), defaulted("name", &R::name),
                nullable("groupId", &R::group_id), nullable("groupName", &R::group_name),
                nullable("since", &R::since));
}

struct PeopleResponse {
  Me me;
  std::vector<ProjectPerson> people;
  std::vector<Recipient> recipients;
  bool can_invite = false;
  bool operator==(const PeopleResponse&) const = default;
};

constexpr auto json_record(PeopleResponse*) {
  using R = PeopleResponse;
  using namespace json::fields;
  return record("PeopleResponse", required("me", &R::me), defaulted("people", &R::people),
                defaulted("recipients", &R::recipients), defaulted("canInvite", &R::can_invite));
}

struct FactsSummary {
  std::uint32_t shared = 0;
  std::uint32_t accepted = 0;
  std::uint32_t pending = 0;
  std::uint32_t rejected = 0;
  std::uint32_t returned = 0;
  bool operator==(const FactsSummary&) const = default;
};

constexpr auto json_record(FactsSummary*) {
  using R = FactsSummary;
  using namespace json::fields;
  return record("FactsSummary", defaulted("shared", &R::shared),
                defaulted("accepted", &R::accepted), defaulted("pending", &R::pending),
                defaulted("rejected", &R::rejected), defaulted("returned", &R::returned));
}

struct Person {
  std::int64_t user_id = 0;
  std::string name;
  bool operator==(const Person&) const = default;
};

constexpr auto json_record(Person*) {
  using R = Person;
  using namespace json::fields;
  return record("Person", required("userId", &R::user_id), defaulted("name", &R::name));
}

struct SharedFact {
  std::string rel_path;
  std::string statement;
  std::string status;
  std::optional<std::string> shared_at;
  std::optional<Person> shared_by;
  std::optional<std::string> decided_at;
  std::optional<std::string> returned_reason;
  bool operator==(const SharedFact&) const = default;
};

constexpr auto json_record(SharedFact*) {
  using R = SharedFact;
  using namespace json::fields;
  return record("SharedFact", defaulted("relPath", &R::rel_path),
                defaulted("statement", &R::statement), defaulted("status", &R::status),
                nullable("sharedAt", &R::shared_at), nullable("sharedBy", &R::shared_by),
                nullable("decidedAt", &R::decided_at),
                nullable("returnedReason", &R::returned_reason));
}

struct FactsResponse {
  FactsSummary summary;
  std::vector<SharedFact> facts;
  bool operator==(const FactsResponse&) const = default;
};

constexpr auto json_record(FactsResponse*) {
  using R = FactsResponse;
  using namespace json::fields;
  return record("FactsResponse", defaulted("summary", &R::summary), defaulted("facts", &R::facts));
}

// Built here, never read.
struct FactsOverview {
  FactsSummary summary;
  std::uint64_t projects = 0;
  bool operator==(const FactsOverview&) const = default;
};

constexpr auto json_record(FactsOverview*) {
  using R = FactsOverview;
  using namespace json::fields;
  return record("FactsOverview", required("summary", &R::summary),
                required("projects", &R::projects));
}

// GET projects/{cloud_id}/people and projects/{cloud_id}/facts (any signed
// id, written as plain decimal).
Result<PeopleResponse> fetch_project_people(const ApiClient& client, std::int64_t cloud_id);
Result<FactsResponse> fetch_project_facts(const ApiClient& client, std::int64_t cloud_id);

// The (cloud id, team id) pairs of the first 20 projects of the workspace
// (list order) that are shared with `team`, carry no moved or no-access
// marker and have a cloud id. Empty without a team.
std::vector<std::pair<std::int64_t, std::int64_t>> team_shared_project_ids(
    const std::filesystem::path& workspace_root, std::optional<std::int64_t> team);

// The commands' bodies: the client for `team_id` (else the selected team).
Result<PeopleResponse> desktop_project_people(CommandContext& ctx, std::int64_t cloud_id,
                                              std::optional<std::int64_t> team_id);
Result<FactsResponse> desktop_project_facts(CommandContext& ctx, std::int64_t cloud_id,
                                            std::optional<std::int64_t> team_id);
Result<std::optional<FactsOverview>> desktop_facts_overview(CommandContext& ctx);

}  // namespace mvl
