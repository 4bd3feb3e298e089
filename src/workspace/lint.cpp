/*
 * Sorts the Markdown files that a workspace walk delivers into documents and projects, and checks
 * the `status` each one carries. lint_workspace drives the walk and hands every path and name to
 * lint_file, which parses the front matter once and passes that parse to either lint_project or
 * lint_document. Those two only decide and return a finding or none; lint_file alone writes to the
 * caller's WorkspaceAnalysis, so repeated calls accumulate and the lists follow the order of the
 * walk.
 */
#include "workspace/lint.h"

#include <algorithm>

#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/paths.h"
#include "workspace/workspace_walk.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// A key that is present with an empty value gives an empty text, not none, so it goes on to the
// value checks instead of counting as missing.
std::optional<std::string> scalar(const FrontMatter& fm, const std::string& key) {
  const auto it = fm.scalars.find(key);
  if (it == fm.scalars.end()) return std::nullopt;
  return it->second;
}

LintIssue issue(const std::string& path, const char* severity, const char* code,
                std::string message) {
  return LintIssue{path, severity, code, std::move(message)};
}

std::optional<LintIssue> lint_project(const std::string& path, const FrontMatter& fm) {
  const auto status = scalar(fm, "status");
  if (!status) {
    return issue(path, "info", "missing_project_status", "`_project.md` bez pola `status`.");
  }
  // The text is passed on as held; any tolerance for case or spaces is left to
  // parse_project_status.
  if (!parse_project_status(*status)) {
    return issue(path, "warning", "invalid_project_status",
                 "Nieznany status projektu: `" + *status + "`.");
  }
  return std::nullopt;
}

bool exempt_from_status(const FrontMatter& fm) {
  // An absent key compares unequal to the text, so it needs no test of its own.
  if (scalar(fm, "mervoline_managed") == "true") return true;
  const auto type = scalar(fm, "type");
  if (!type) return false;
  static constexpr std::string_view kExempt[] = {"tasks",   "status",  "report",
                                                 "context", "journal", "template"};
  // Lower-cased but not trimmed: "Tasks" matches, a value held as "tasks " does not.
  const std::string lowered = unicode::to_lower(*type);
  return std::find(std::begin(kExempt), std::end(kExempt), lowered) != std::end(kExempt);
}

std::optional<LintIssue> lint_document(const std::string& path, const FrontMatter& fm) {
  const auto status = scalar(fm, "status");
  if (!status) {
    // The exemption covers only a missing status; a `report` with an unknown status is still
    // flagged below.
    if (exempt_from_status(fm)) return std::nullopt;
    return issue(path, "info", "missing_status", "Plik bez pola `status` w frontmatter.");
  }
  // This copy serves only the comparisons, so " Done " counts as "done" while the message below
  // quotes the original.
  const std::string value = unicode::to_lower(trim_whitespace(*status));
  if (value == "new" || value == "draft" || value == "review" || value == "done" ||
      value == "archived") {
    return std::nullopt;
  }
  if (value == "stale") {
    return issue(path, "info", "stale_file", "Plik oznaczony jako `stale` — do odświeżenia.");
  }
  return issue(path, "warning", "invalid_file_status", "Nieznany status pliku: `" + *status + "`.");
}

void lint_file(const fs::path& folder, const fs::path& path, const std::string& name,
               WorkspaceAnalysis& analysis) {
  // Beneath the folder walked: a link that leads out of it is not read.
  const auto text = files::read_text(folder, path);
  if (!text) return;
  const std::string path_str = path_text(path);
  const auto fm = parse_front_matter(*text);
  // Tested before the name, so a `_project.md` without front matter never reaches the project
  // branch.
  if (!fm) {
    analysis.files.push_back(
        WorkspaceFile{path_str, name, std::nullopt, std::nullopt, std::nullopt, {}});
    return;
  }
  if (name == "_project.md") {
    if (auto found = lint_project(path_str, *fm)) analysis.lint.push_back(std::move(*found));
    analysis.projects.push_back(
        ProjectSummary{path_str, scalar(*fm, "title"), scalar(*fm, "status")});
    return;
  }
  if (auto found = lint_document(path_str, *fm)) analysis.lint.push_back(std::move(*found));
  WorkspaceFile file{
      path_str, name, scalar(*fm, "status"), scalar(*fm, "type"), scalar(*fm, "title"), {}};
  // Only the list form is taken; `tags` held as a scalar leaves the vector empty.
  if (const auto tags = fm->lists.find("tags"); tags != fm->lists.end()) file.tags = tags->second;
  analysis.files.push_back(std::move(file));
}

}  // namespace

void lint_workspace(const fs::path& folder, WorkspaceAnalysis& analysis) {
  // The callback borrows `folder` and `analysis` by reference and must not outlive this call.
  walk_workspace_files(folder, ArchivedProjects::skip, is_md_name,
                       [&](const fs::path& path, const std::string& name) {
                         lint_file(folder, path, name, analysis);
                       });
}

}  // namespace mvl
