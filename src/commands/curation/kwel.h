#pragma once
// The judgement service (kwel/client.h). Asynchronous: both
// questions may wait on the portal (3 s to connect, 4 s in all per request).
//
//   kwel_decide(kind, input, project?)  -> KwelDecision {kind, result,
//                      confidence, decisionId}; `project` is a path inside
//                      the workspace choosing the project's result cache
//   kwel_status()                       -> KwelStatus {enabled, mode,
//                      reason?, region, dailyLimit?, usedToday?, notice,
//                      noticeShown}; never fails
//   set_background_analysis(mode)       -> null; emits "background-changed"
//   dismiss_kwel_notice()               -> null; emits "background-changed"
//   mark_kwel_notice_shown()            -> bool (the calling window visible);
//                      emits "background-changed" when it stored the flag
//
// Errors of kwel_decide: "kwel_off", "kwel_disabled", "rate_limited",
// "kwel_unavailable", "no_portal", "invalid_input", "notice_pending".
// set_background_analysis: "Nieznany tryb analizy w tle"; the three setting
// commands also the configuration writer's error texts.

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "kwel/client.h"

namespace mvl {

void register_kwel_commands(CommandTable& table);

Result<KwelDecision> kwel_decide(CommandContext& ctx, KwelState& state, const std::string& kind,
                                 const json::Value& input,
                                 const std::optional<std::string>& project);

}  // namespace mvl
