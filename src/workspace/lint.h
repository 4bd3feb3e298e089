#pragma once
// The workspace analysis: one walk over the user's workspace folder that
// lists every Markdown document with what its front matter says, every
// project found by its `_project.md`, and the lint findings of both
// (statuses that are unknown, missing or stale). The workspace health view
// shows it; the messages are fixed Polish texts shown as they are.
//
// The walk goes depth first in listing order. It skips hidden names, names
// that are not valid UTF-8, the folders `_archive` and `node_modules`,
// archived projects (`folder_is_archived_project`, their whole folder) and
// links to folders, which it never follows. Only Markdown names (longer than
// 2 bytes, ".md" case-sensitive) are read; what cannot be read, or is not
// UTF-8, is left out. Nothing fails; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"

namespace mvl {

// One Markdown document (a `_project.md` only when it has no front matter).
struct WorkspaceFile {
  std::string path;
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> file_type;  // the scalar `type`
  std::optional<std::string> title;
  std::vector<std::string> tags;

  bool operator==(const WorkspaceFile&) const = default;
};

// One `_project.md` with front matter; `path` is the file's own path.
struct ProjectSummary {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> status;

  bool operator==(const ProjectSummary&) const = default;
};

// One finding; at most one per file.
struct LintIssue {
  std::string path;
  std::string severity;  // "warning" or "info"
  std::string code;
  std::string message;

  bool operator==(const LintIssue&) const = default;
};

struct WorkspaceAnalysis {
  std::vector<WorkspaceFile> files;
  std::vector<ProjectSummary> projects;
  std::vector<LintIssue> lint;

  bool operator==(const WorkspaceAnalysis&) const = default;
};

constexpr auto json_record(WorkspaceFile*) {
  using R = WorkspaceFile;
  using namespace json::fields;
  return record("WorkspaceFile", required("path", &R::path), required("name", &R::name),
                nullable("status", &R::status), nullable("file_type", &R::file_type),
                nullable("title", &R::title), required("tags", &R::tags));
}
constexpr auto json_record(ProjectSummary*) {
  using R = ProjectSummary;
  using namespace json::fields;
  return record("ProjectSummary", required("path", &R::path), nullable("title", &R::title),
                nullable("status", &R::status));
}
constexpr auto json_record(LintIssue*) {
  using R = LintIssue;
  using namespace json::fields;
  return record("LintIssue", required("path", &R::path), required("severity", &R::severity),
                required("code", &R::code), required("message", &R::message));
}
constexpr auto json_record(WorkspaceAnalysis*) {
  using R = WorkspaceAnalysis;
  using namespace json::fields;
  return record("WorkspaceAnalysis", required("files", &R::files),
                required("projects", &R::projects), required("lint", &R::lint));
}

// The findings, by code:
//   invalid_project_status  warning  "Nieznany status projektu: `{status}`."
//   missing_project_status  info     "`_project.md` bez pola `status`."
//   invalid_file_status     warning  "Nieznany status pliku: `{status}`."
//   stale_file              info     "Plik oznaczony jako `stale` — do odświeżenia."
//   missing_status          info     "Plik bez pola `status` w frontmatter."
// `{status}` is the value as the front matter holds it.
//
// A `_project.md` with front matter is a project: its `status` must be a
// project status (workspace/convention.h) and present. Any other document
// with front matter has a `status` of new, draft, review, done or archived
// (trimmed, any case), stale is flagged; a missing `status` is a finding
// unless `type` (lower-cased) is tasks, status, report, context, journal or
// template, or `mervoline_managed` is exactly "true". A file without front
// matter is listed and never linted.

// Walks `folder` and appends to the three lists of `analysis`; a folder
// that cannot be listed adds nothing.
void lint_workspace(const std::filesystem::path& folder, WorkspaceAnalysis& analysis);

}  // namespace mvl
