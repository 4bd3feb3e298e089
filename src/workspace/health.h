#pragma once
// A project judged against the standard layout of a project folder
// (workspace/documents.h): what is missing or wrong, with a completeness
// score; the sections of its `STATUS.md`; and the documents that no task of
// its board links to. The project view shows them and offers repairs.
//
// All three only read the file system (no recursion into sub-folders, no
// file read beyond `_project.md`, `STATUS.md` and `TASKS.md`) and never
// fail: missing or unreadable files are findings or skipped checks. Names
// that are not valid UTF-8 are left out. Any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "workspace/tasks.h"

namespace mvl {

// One finding. `label` is Polish, shown to the user; `severity` is "error"
// or "info"; `fixable` marks findings the project view may repair.
struct HealthIssue {
  std::string code;
  std::string label;
  std::string severity;
  bool fixable = false;

  bool operator==(const HealthIssue&) const = default;
};

// `complete`: no finding has the severity "error"; `score`: checks passed
// times 100 / checks made, rounded down (0 without checks); `missing`: the
// findings in the order the checks run.
struct ProjectHealth {
  bool complete = false;
  std::uint8_t score = 0;
  std::vector<HealthIssue> missing;

  bool operator==(const ProjectHealth&) const = default;
};

// The lines of the three kinds of sections of `STATUS.md`, in file order.
struct StatusSections {
  std::vector<std::string> changed;
  std::vector<std::string> attention;
  std::vector<std::string> next;

  bool operator==(const StatusSections&) const = default;
};

constexpr auto json_record(HealthIssue*) {
  using R = HealthIssue;
  using namespace json::fields;
  return record("HealthIssue", required("code", &R::code), required("label", &R::label),
                required("severity", &R::severity), required("fixable", &R::fixable));
}
constexpr auto json_record(ProjectHealth*) {
  using R = ProjectHealth;
  using namespace json::fields;
  return record("ProjectHealth", required("complete", &R::complete), required("score", &R::score),
                required("missing", &R::missing));
}
constexpr auto json_record(StatusSections*) {
  using R = StatusSections;
  using namespace json::fields;
  return record("StatusSections", required("changed", &R::changed),
                required("attention", &R::attention), required("next", &R::next));
}

HealthIssue make_health_issue(std::string_view code, std::string_view label,
                              std::string_view severity, bool fixable);

// The checks, in order (each one counts toward the score):
//  1. `_project.md`, `TASKS.md`, `STATUS.md`, `CLAUDE.md`, `AGENTS.md` and
//     the method skill file exist (links followed): missing_project,
//     missing_tasks, missing_status, missing_claude, missing_agents,
//     missing_skill;
//  2. `deliverables`, `sources`, `notes` are folders: missing_dir_<name>;
//  3. when `_project.md` reads as UTF-8 and has front matter: a valid
//     project `status` (invalid_project_status) and a non-empty `title`
//     (missing_title), one check;
//  4. when `STATUS.md` reads: its lower-cased text holds "chang"/"zmieni",
//     "attention"/"need"/"uwag" and "next"/"step"/"krok" (status_sections);
//  5. when `TASKS.md` reads: some line, after leading white space, begins
//     with "## " (tasks_columns).
// Then, without a check, each loose Markdown file at the project's top adds
// an "info" finding unexpected_file ("Luźny plik: {name}").
ProjectHealth check_project_health(const std::filesystem::path& project);

// Sorts the lines of a `STATUS.md` into its sections. A trimmed line that
// begins with "## " opens a section chosen by its lower-cased heading text:
// "chang"/"zmieni" changed, else "attention"/"need"/"uwag" attention, else
// "next"/"step"/"krok" next, else none (its lines are dropped). Other lines
// lose their leading "*", "-", ".", spaces and ASCII digits, are trimmed,
// and when not empty join the current section.
StatusSections classify_status_sections(std::string_view text);

// The documents of the project that no task of `columns` links to, as path
// texts: the files of `deliverables`, then the files at the project's top
// other than the standard root files; hidden names and non-documents
// skipped; a non-Markdown file whose stem (any case) is the stem of a
// Markdown file of the project (`collect_project_files`) is skipped too (the
// Markdown twin stands for it). A file is linked when `resolve_wiki_link` of
// some task link gives it (compared in canonical form).
std::vector<std::string> project_structure(const std::filesystem::path& project,
                                           const std::vector<TaskColumn>& columns);

}  // namespace mvl
