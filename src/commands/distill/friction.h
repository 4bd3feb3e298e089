#pragma once
// Commands of the friction log, its report and the session scanner
// (distill/friction_log.h, distill/friction_report.h, distill/scanner.h).
//
//   friction_entries(days?)       sync -> [FrictionEntry, ...] newest first,
//                                 at most 500; never fails
//   friction_summary()            sync -> {total, byCategory, bySurface,
//                                 topTools: [[tool, n], ...], recent}; never fails
//   friction_last_scan()          sync -> Unix seconds of the last scan, 0
//                                 when none; never fails
//   scan_sessions_now()           sync -> true when a scan was started, false
//                                 while one runs; "background-changed" after it
//   generate_friction_report(days?)  async -> ReportProposal; errors
//                                 "Brak wybranego workspace", "no_observations: <days>",
//                                 "claude_not_found", the run's texts,
//                                 "thread_failed: <text>", "agent_reply_malformed",
//                                 the JSON reader's text, "report_malformed"
//   list_friction_report()        sync -> ReportProposal or null
//   apply_friction_report(decision)  sync -> the written file's full path;
//                                 errors "Brak wybranego workspace", "empty_report",
//                                 "outside_workspace", the I/O error's text
//   reject_friction_report()      sync -> null; never fails
//
// "friction-changed" (null) follows a generated, applied or rejected report
// and every harvest or scan that added entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "distill/friction_log.h"
#include "distill/friction_report.h"

namespace mvl {

void register_friction_commands(CommandTable& table);

std::vector<FrictionEntry> friction_entries_command(CommandContext& ctx,
                                                    const std::optional<std::uint64_t>& days);
FrictionSummary friction_summary_command(CommandContext& ctx);
std::uint64_t friction_last_scan_command(CommandContext& ctx);
bool scan_sessions_now_command(CommandContext& ctx);
Result<ReportProposal> generate_friction_report_command(CommandContext& ctx,
                                                        const std::optional<std::uint64_t>& days);
std::optional<ReportProposal> list_friction_report_command(CommandContext& ctx);
Result<std::string> apply_friction_report_command(CommandContext& ctx,
                                                  const ReportProposal& decision);
void reject_friction_report_command(CommandContext& ctx);

}  // namespace mvl
