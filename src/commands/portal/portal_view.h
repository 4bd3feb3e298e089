#pragma once
// Commands of the read-only look into a shared project's copy on the portal
// (portal/project_views.h). Both asynchronous.
//
//   project_view(cloudId, cursor?)   GET projects/{}/view[?cursor=]
//                                    -> the portal's JSON unchanged
//   project_view_file(cloudId, path) GET projects/{}/view/file?path=, then a
//                                    bounded plain download of a text file
//                                    -> FilePreview {relPath, sizeBytes|null,
//                                       kind "text"|"binary"|"too_large",
//                                       text|null}
// Errors: "invalid_input" (cloud id below 1), "invalid_path", both with
// nothing sent; "Unauthorized" without a token; the portal client's texts;
// "file_not_found", "unknown", "hash_mismatch" for the download.

#include "app/dispatch.h"

namespace mvl {

void register_portal_view_commands(CommandTable& table);

}  // namespace mvl
