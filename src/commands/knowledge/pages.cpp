/*
 * Serves locally mirrored knowledge pages and sends a reader's feedback about one paragraph to the
 * portal. Both commands start from the local copy: the first returns it as JSON, the second checks
 * the feedback against it before a client is made. Feedback that no longer fits the copy is
 * therefore refused without a request.
 */
#include "commands/knowledge/pages.h"

#include <algorithm>

#include "knowledge/pages.h"
#include "knowledge/questions.h"
#include "portal/api_client.h"
#include "workspace/config.h"

namespace mvl {

json::Value knowledge_pages(CommandContext& ctx, std::uint32_t collection_id) {
  const AppConfig config = ctx.config.load();
  const auto& enabled = config.enabled_collection_ids;
  // A copy may still be on disk after its collection was disabled, so the setting is checked
  // before the folder.
  if (std::find(enabled.begin(), enabled.end(), collection_id) == enabled.end()) return nullptr;
  const std::optional<LocalPages> local = load_local_pages(pages_dir(config), collection_id);
  if (!local) return nullptr;
  Result<json::Value> value = json::to_value(*local);
  // A copy that cannot be turned into JSON is answered like a missing one, with null.
  return value.ok() ? std::move(value).value() : json::Value(nullptr);
}

Result<json::Value> page_feedback(CommandContext& ctx, std::uint32_t collection_id,
                                  std::int64_t page_id, std::uint32_t version,
                                  std::uint32_t paragraph_index, const std::string& anchor,
                                  const std::string& kind,
                                  const std::optional<std::string>& comment) {
  const AppConfig config = ctx.config.load();
  const std::optional<LocalPages> local = load_local_pages(pages_dir(config), collection_id);
  if (!local) return Error{"Stale"};
  // Building the body is also the validation, so it has to precede the request.
  MVL_ASSIGN_OR_RETURN(
      json::Value body,
      page_feedback_body(*local, page_id, version, paragraph_index, anchor, kind, comment));
  std::optional<std::int64_t> team = local->team_id;
  // The team stored with the pages wins; the synced collection is asked only when the copy names
  // none.
  if (!team) team = synced_collection_team(ctx, collection_id);
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, team));
  // Page 42, for example, posts to "pages/42/feedback".
  return desktop_request(client, "POST", "pages/" + std::to_string(page_id) + "/feedback", {},
                         body);
}

void register_pages_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("knowledge_pages", K::sync, knowledge_pages, arg<std::uint32_t>("collectionId"));
  table.add("page_feedback", K::async, page_feedback, arg<std::uint32_t>("collectionId"),
            arg<std::int64_t>("pageId"), arg<std::uint32_t>("version"),
            arg<std::uint32_t>("paragraphIndex"), arg<std::string>("anchor"),
            arg<std::string>("kind"), arg<std::optional<std::string>>("comment"));
}

}  // namespace mvl
