#pragma once
// Commands over the knowledge pages mirrored by the sync
// (<workspace>/.mervoline/pages).
//
//   knowledge_pages(collectionId: u32)        sync  -> LocalPages or null;
//                                                      null for a collection
//                                                      not enabled or without
//                                                      a local copy; no error
//   page_feedback(collectionId: u32,          async -> the portal's answer as
//     pageId: i64, version: u32,                       sent; "Stale" (no local
//     paragraphIndex: u32, anchor,                     copy, or page, version
//     kind, comment?: text)                            or paragraph not in it),
//                                                      "Invalid:type",
//                                                      "Unauthorized", the
//                                                      portal client's texts.
//                                                      POST desktop
//                                                      "pages/<id>/feedback"
//                                                      for the page's team;
//                                                      nothing stored locally

#include <cstdint>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"

namespace mvl {

void register_pages_commands(CommandTable& table);

json::Value knowledge_pages(CommandContext& ctx, std::uint32_t collection_id);
Result<json::Value> page_feedback(CommandContext& ctx, std::uint32_t collection_id,
                                  std::int64_t page_id, std::uint32_t version,
                                  std::uint32_t paragraph_index, const std::string& anchor,
                                  const std::string& kind,
                                  const std::optional<std::string>& comment);

}  // namespace mvl
