#pragma once
// Commands of the project lead, report and inbox views (portal/reports.h).
// All asynchronous; each answers the portal's JSON unchanged.
//
//   project_lead(cloudId)                    GET  projects/{}/lead
//   set_project_lead(cloudId, pmUserId)      PUT  projects/{}/lead {"pmUserId"}
//   report_recipients                        GET  groups/report-recipients
//   set_report_recipient(groupId, userId?)   PUT  groups/{}/report-recipient {"userId": id|null}
//   project_report(cloudId)                  GET  projects/{}/report; updates the inbox cache
//                                            and may emit "inbox-counts-changed"
//   assessment_action(cloudId, body)         POST projects/{}/assessment, body checked
// Errors: "invalid_input" for an id below 1 or a refused body (nothing
// sent); "Unauthorized" without a token; the portal client's error texts.

#include "app/dispatch.h"

namespace mvl {

void register_reports_commands(CommandTable& table);

}  // namespace mvl
