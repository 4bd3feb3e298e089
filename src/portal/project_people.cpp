/*
 * Fetches the people and facts of shared projects from the portal as typed records and adds up the
 * facts counters for one team. Both single-project calls go through one template that sorts
 * failures by stage: no answer, a refused status, then a body that was lost or cannot be read. The
 * overview loads the configuration once, picks the qualifying projects from the workspace on disk
 * and asks for them in turn over one client. The project filter and that client therefore use the
 * same team id, even if the selection changes meanwhile.
 */
#include "portal/project_people.h"

#include <fmt/format.h>

#include "core/log.h"
#include "workspace/documents.h"
#include "workspace/paths.h"
#include "workspace/project_front_matter.h"

namespace mvl {

namespace {

constexpr std::size_t kOverviewProjects = 20;

// `T` appears only in the result, so callers must name it; its `json_record` decides which keys
// are required.
template <typename T>
Result<T> fetch_record(const ApiClient& client, std::string_view path) {
  HttpRequest request;
  request.url = fmt::format("{}/api/v1/desktop/{}", client.base_url, path);
  request = add_team_header(client, add_bearer(client, std::move(request)));
  request.headers.emplace_back("accept", "application/json");
  const HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{send_error_text(outcome.failure)};
  const HttpResponse& answer = *outcome.response;
  // The status is judged before the body, so a refusal whose body broke off is still reported by
  // its status, with an empty text in place of the partial one.
  if (answer.status < 200 || answer.status > 299) {
    return api_error(answer.status, answer.body_error ? std::string_view() : answer.body);
  }
  if (answer.body_error) {
    log_line("[desktop] answer lost after {}: {}", answer.status, *answer.body_error);
    return Error{"unknown"};
  }
  Result<T> record = json::read_text<T>(answer.body);
  if (!record.ok()) {
    log_line("[desktop] unreadable answer: {}", record.error());
    return Error{"unknown"};
  }
  return record;
}

}  // namespace

Result<PeopleResponse> fetch_project_people(const ApiClient& client, std::int64_t cloud_id) {
  return fetch_record<PeopleResponse>(client, fmt::format("projects/{}/people", cloud_id));
}

Result<FactsResponse> fetch_project_facts(const ApiClient& client, std::int64_t cloud_id) {
  return fetch_record<FactsResponse>(client, fmt::format("projects/{}/facts", cloud_id));
}

std::vector<std::pair<std::int64_t, std::int64_t>> team_shared_project_ids(
    const std::filesystem::path& workspace_root, std::optional<std::int64_t> team) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // From here on `team` holds a value, so a project without a team id cannot match it below.
  if (!team) return out;
  for (const ProjectEntry& project : list_projects(workspace_root)) {
    if (read_project_sharing(project.path) != "team") continue;
    if (has_moved_marker(project.path) || has_no_access_marker(project.path)) continue;
    if (read_project_team_id(project.path) != team) continue;
    const std::optional<std::int64_t> cloud_id = read_project_cloud_id(project.path);
    if (!cloud_id) continue;
    out.emplace_back(*cloud_id, *team);
    // Only accepted projects count towards the cap: if the first 5 of 30 are skipped and the rest
    // qualify, entries 6 to 25 are returned.
    if (out.size() == kOverviewProjects) break;
  }
  return out;
}

Result<PeopleResponse> desktop_project_people(CommandContext& ctx, std::int64_t cloud_id,
                                              std::optional<std::int64_t> team_id) {
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, team_id));
  return fetch_project_people(client, cloud_id);
}

Result<FactsResponse> desktop_project_facts(CommandContext& ctx, std::int64_t cloud_id,
                                            std::optional<std::int64_t> team_id) {
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, team_id));
  return fetch_project_facts(client, cloud_id);
}

Result<std::optional<FactsOverview>> desktop_facts_overview(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  if (!is_folder_path(config.workspace_root)) return std::optional<FactsOverview>();
  const auto projects = team_shared_project_ids(config.workspace_root, config.selected_team_id);
  // Leaving before the client is built means that a user with nothing to sum gets none, not a
  // sign-in error.
  if (projects.empty()) return std::optional<FactsOverview>();
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, config.selected_team_id));
  FactsOverview overview;
  for (const auto& [cloud_id, team] : projects) {
    Result<FactsResponse> facts = fetch_project_facts(client, cloud_id);
    if (!facts.ok()) {
      // These two end the loop and drop the sums gathered so far, even when earlier projects were
      // read.
      if (facts.code() == ErrorCode::route_missing || facts.code() == ErrorCode::unauthorized) {
        return std::optional<FactsOverview>();
      }
      // A skipped project is not counted either: with three projects and one timing out,
      // `projects` ends at 2.
      continue;
    }
    overview.summary.shared += facts->summary.shared;
    overview.summary.accepted += facts->summary.accepted;
    overview.summary.pending += facts->summary.pending;
    overview.summary.rejected += facts->summary.rejected;
    overview.summary.returned += facts->summary.returned;
    ++overview.projects;
  }
  // None means that nothing could be read; projects that were read but share no facts still give
  // an overview, with zero counters.
  if (overview.projects == 0) return std::optional<FactsOverview>();
  return std::optional<FactsOverview>(overview);
}

}  // namespace mvl
