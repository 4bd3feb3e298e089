/*
 * Connects the friction log, its report and the session scanner to the command table. The
 * functions add no logic of their own: the readers take the workspace root from the configuration
 * on every call, so a changed workspace counts from the next call, and the others pass the whole
 * context on.
 */
#include "commands/distill/friction.h"

#include "app/command_args.h"
#include "distill/scanner.h"

namespace mvl {

std::vector<FrictionEntry> friction_entries_command(CommandContext& ctx,
                                                    const std::optional<std::uint64_t>& days) {
  // The clock reading is passed on as it comes, without a fallback, so friction_entries decides
  // what a missing time or missing day count means.
  return friction_entries(ctx.config.load().workspace_root, days, ctx.clock.unix_secs());
}

FrictionSummary friction_summary_command(CommandContext& ctx) {
  return friction_summary(ctx.config.load().workspace_root);
}

std::uint64_t friction_last_scan_command(CommandContext& ctx) {
  return friction_last_scan(ctx.config.load().workspace_root);
}

bool scan_sessions_now_command(CommandContext& ctx) { return scan_sessions_now(ctx); }

Result<ReportProposal> generate_friction_report_command(CommandContext& ctx,
                                                        const std::optional<std::uint64_t>& days) {
  return generate_friction_report(ctx, days);
}

std::optional<ReportProposal> list_friction_report_command(CommandContext& ctx) {
  // Reads the stored pending report and generates nothing; empty when there is none.
  return load_pending_report(ctx.config.load().workspace_root);
}

Result<std::string> apply_friction_report_command(CommandContext& ctx,
                                                  const ReportProposal& decision) {
  // Works from the proposal sent by the caller, which is handed over unchanged.
  return apply_friction_report(ctx, decision);
}

void reject_friction_report_command(CommandContext& ctx) { reject_friction_report(ctx); }

// Only report generation is async; the other commands, starting a scan included, are sync. The
// argument names are what callers must send.
void register_friction_commands(CommandTable& table) {
  using K = CommandKind;
  using Days = std::optional<std::uint64_t>;
  table.add("friction_entries", K::sync, friction_entries_command, arg<Days>("days"));
  table.add("friction_summary", K::sync, friction_summary_command);
  table.add("friction_last_scan", K::sync, friction_last_scan_command);
  table.add("scan_sessions_now", K::sync, scan_sessions_now_command);
  table.add("generate_friction_report", K::async, generate_friction_report_command,
            arg<Days>("days"));
  table.add("list_friction_report", K::sync, list_friction_report_command);
  table.add("apply_friction_report", K::sync, apply_friction_report_command,
            arg<ReportProposal>("decision"));
  table.add("reject_friction_report", K::sync, reject_friction_report_command);
}

}  // namespace mvl
