#pragma once
// The judgement screening of a project's knowledge digest: the candidate
// cards offered to the service (the project's notes in `knowledge/`, then
// the enabled team cards), the session check ("session_worth") and the fact
// filter ("fact_filter"). The digest calls these from its worker thread,
// one question at a time; any failure of a question simply means no
// decision: the session is kept, the fact is kept without verdict.
//
// Thresholds: trusted at confidence >= 0.7; worth or support < 0.3 is low;
// durable < 0.3 is short-lived. Limits: excerpt 4000 characters (2663,
// "\n[…]\n", 1332 when cut), fact 1000, quote 2000, 6 cards per fact.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json.h"
#include "curation/proposal_records.h"
#include "knowledge/lookups.h"
#include "kwel/client.h"
#include "workspace/config.h"
#include "workspace/keywords.h"

namespace mvl {

struct ContextItem {
  std::string id;
  std::string text;        // cut to 500 characters; sent
  std::string short_text;  // cut to 240; the statement of a corrected card
  KeywordTokens keywords;
  std::string scope;  // "project" or "company"
};

using KwelJudge =
    std::function<std::optional<KwelDecision>(std::string_view kind, const json::Value& input)>;

struct JudgeContext {
  std::vector<ContextItem> items;  // the project's first, then the team's
  KwelJudge judge;
};

// White space collapsed to single spaces; longer than n characters: the
// first n - 1 (trailing white space dropped) and "…".
std::string truncate_chars(std::string_view text, std::size_t n);

// Trimmed lines of at least 3 bytes starting "U: " or "A: ".
std::vector<std::string> dialogue_lines(std::string_view text);

// The notes `knowledge/*.md` of the project folder (not index.md,
// _index.md, hidden files or sub-folders), by name.
std::vector<ContextItem> project_knowledge_items(const std::filesystem::path& project_dir);

// A team card as a candidate; none when title and statement are blank.
std::optional<ContextItem> company_card_item(std::string_view id, std::string_view title,
                                             std::string_view statement);

// The team cards of the synced collections whose id is requested, in the
// listing's order, each through `company_card_item` (cards that give none
// are skipped); collections not requested are skipped whole.
std::vector<ContextItem> next_card_context_item(const std::vector<TeamCollectionView>& collections,
                                                const std::vector<std::uint32_t>& requested);

// The team's half of the candidates: the cards of the enabled collections
// of the knowledge mirror (<workspace>/.mervoline/knowledge). Read once per
// digest pass and shared by its projects.
std::vector<ContextItem> company_knowledge_items(const AppConfig& config);

// The candidates chosen for one fact as the `cards` of a "fact_filter"
// question: {id, text} each, in the given order.
json::Value fact_filter_cards(const std::vector<const ContextItem*>& chosen);

// The project's items followed by the team's, judged by
// kwel_decide_blocking for the project.
JudgeContext kwel_judge_context(CommandContext& ctx, KwelState& state,
                                const std::filesystem::path& project_dir,
                                const std::vector<ContextItem>& team_items);

// True when the session should be left out.
bool kwel_session_worth(const JudgeContext& context, std::string_view session_text);

// The facts that remain, with verdicts and corrections, in their new order.
std::vector<Fact> kwel_fact_filter(const JudgeContext& context, std::vector<Fact> facts);

// request_kwel_decision run to completion on the calling thread; none for
// every error, and none at once on a task-pool thread.
std::optional<KwelDecision> kwel_decide_blocking(
    CommandContext& ctx, KwelState& state, std::string_view kind, const json::Value& input,
    const std::optional<std::filesystem::path>& project);

}  // namespace mvl
