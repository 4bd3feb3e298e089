#pragma once
// Commands over the read marks of the team's knowledge notes.
//
//   mark_knowledge_read(project, file,   sync  -> null; "no_workspace",
//     statement)                                 "bad_fact_path", "fact_gone",
//                                                the I/O error's text. The mark
//                                                stores the hash of the note's
//                                                own first content line (the
//                                                `statement` sent is not used
//                                                for it, so the mark always
//                                                matches the news)
//   project_knowledge_news               async -> [KnowledgeNewsItem]; [] without
//                                                a workspace folder

#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "knowledge/news.h"

namespace mvl {

void register_news_commands(CommandTable& table);

Status mark_knowledge_read(CommandContext& ctx, const std::string& project, const std::string& file,
                           const std::string& statement);
std::vector<KnowledgeNewsItem> project_knowledge_news(CommandContext& ctx);

}  // namespace mvl
