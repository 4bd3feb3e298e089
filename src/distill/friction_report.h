#pragma once
// The friction report: the friction log of the last days (1 to 90, 7 by
// default; at most the 400 latest entries) turned by a read-only claude run
// into a short Polish report, kept as the one pending proposal
// (<root>/.mervoline/friction/pending-report.json) until the user applies
// it, as <root>/obserwacje-ai-<date>.md ("-2", "-3", ... when taken), or
// rejects it.
//
// The date that names the report file comes from the caller: only a plain
// "YYYY-MM-DD" is used, anything else names the file after today.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "distill/friction_log.h"

namespace mvl {

struct ReportProposal {
  std::uint64_t created_at = 0;
  std::string date;
  std::string title;
  std::string body;
  std::uint64_t entries = 0;
  std::uint64_t days = 0;

  bool operator==(const ReportProposal&) const = default;
};

constexpr auto json_record(ReportProposal*) {
  using namespace json::fields;
  using R = ReportProposal;
  return record("ReportProposal", defaulted("created_at", &R::created_at),
                defaulted("date", &R::date), defaulted("title", &R::title),
                defaulted("body", &R::body), defaulted("entries", &R::entries),
                defaulted("days", &R::days));
}

inline constexpr std::size_t kReportMaxEntries = 400;
inline constexpr const char* kNoWorkspace = "Brak wybranego workspace";

std::filesystem::path pending_report_path(const std::filesystem::path& workspace_root);

// `days` or 7, capped at 90, 0 becoming 1.
std::uint64_t report_period(std::optional<std::uint64_t> days);

// Entries of the lines with `ts` >= cutoff, in file order.
std::vector<FrictionEntry> friction_entries_since(std::string_view log_text, std::uint64_t cutoff);
// One bullet per entry: "- date [category/surface proj:x] description | evidence".
std::vector<std::string> friction_bullets(const std::vector<FrictionEntry>& entries);

struct FormattedLog {
  std::string text;  // bullets joined by "\n"
  std::size_t count = 0;
};
FormattedLog format_friction_log(std::string_view log_text, std::uint64_t days, std::uint64_t now);

std::string friction_report_prompt(std::uint64_t days, std::size_t count,
                                   std::string_view log_text);

// The proposal of the agent's reply: "agent_reply_malformed", the JSON
// reader's text, or "report_malformed" for a blank title or body.
Result<ReportProposal> parse_report_reply(std::string_view reply);

Status save_pending_report(const std::filesystem::path& workspace_root,
                           const ReportProposal& report);
std::optional<ReportProposal> load_pending_report(const std::filesystem::path& workspace_root);

// Generation without the claude run: the period, the log text and its
// count; "Brak wybranego workspace", "no_observations: <days>".
struct ReportRequest {
  std::uint64_t days = 0;
  FormattedLog log;
};
Result<ReportRequest> prepare_friction_report(const std::filesystem::path& workspace_root,
                                              std::optional<std::uint64_t> days, std::uint64_t now);

// The whole generation (blocks for the claude run); emits
// "friction-changed" when saved.
Result<ReportProposal> generate_friction_report(CommandContext& ctx,
                                                std::optional<std::uint64_t> days);

// Writes the report file; its full path. Errors: "Brak wybranego
// workspace", "empty_report", "outside_workspace", the I/O error's text.
Result<std::string> apply_friction_report(CommandContext& ctx, const ReportProposal& decision);
void reject_friction_report(CommandContext& ctx);

// The date used in the report's file name.
std::string report_file_date(std::string_view decision_date, std::uint64_t now);

}  // namespace mvl
