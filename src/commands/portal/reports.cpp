/*
 * Binds the lead, recipient, report and assessment commands to their functions; this layer only
 * decodes named arguments.
 */
#include "commands/portal/reports.h"

#include "portal/reports.h"

namespace mvl {

void register_reports_commands(CommandTable& table) {
  using K = CommandKind;
  using Id = std::int64_t;
  table.add("project_lead", K::async, project_lead, arg<Id>("cloudId"));
  table.add("set_project_lead", K::async, set_project_lead, arg<Id>("cloudId"),
            arg<Id>("pmUserId"));
  table.add("report_recipients", K::async,
            [](CommandContext& ctx) { return report_recipients(ctx); });
  // An empty `userId` is a valid request: it clears the recipient.
  table.add("set_report_recipient", K::async, set_report_recipient, arg<Id>("groupId"),
            arg<std::optional<Id>>("userId"));
  table.add("project_report", K::async, project_report, arg<Id>("cloudId"));
  // The body arrives as raw JSON, so its shape is checked in `assessment_action`, not during
  // decoding.
  table.add("assessment_action", K::async, assessment_action, arg<Id>("cloudId"),
            arg<json::Value>("body"));
}

}  // namespace mvl
