#pragma once
// Scaffolding: the standard structure of the method, laid down from the
// built-in templates (templates.h).
//
// A project folder gets
//   _project.md  TASKS.md  STATUS.md  CLAUDE.md  AGENTS.md
//   deliverables/  sources/  notes/  inbox/
//   .claude/skills/mervoline-method/SKILL.md
//   .claude/skills/mervoline-knowledge/SKILL.md, .claude/settings.json
//                                       (install_knowledge_skill, agent_files.h)
// and a workspace folder gets
//   scratchpad/  decisions/  context.md  journal.md
//   CLAUDE.md and the method skill (for "claude"), AGENTS.md (for "codex").
//
// Nothing existing is ever overwritten: creating a project over an existing
// folder, or repairing one, only adds what is missing, so every operation may
// be repeated safely. Anything already at a path (a file, a folder, a link)
// counts as present. The first failure ends an operation with its I/O error
// text; what was written before it stays.
//
// Callers: the commands that create a project, repair a project, create a
// top-level folder and set up the workspace; the adoption of a shared project
// (clean_folder_name) and the knowledge sync (count_card_files). No state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mvl {

// A typed name as a folder name: only letters and digits of any script, the
// blank, "-" and "_" kept, white space trimmed at both ends; none when
// nothing is left. "  Plan: Q3/2025! " gives "Plan Q32025".
std::optional<std::string> clean_folder_name(std::string_view typed);

// "{{PROJECT}}" replaced by `name`, then "{{WORKSPACE}}" by the same name.
std::string fill_project_placeholders(std::string_view template_text, std::string_view name);

// Writes `contents` to `path` beneath `workspace` when nothing is there yet,
// creating missing parent folders, and then appends the path (as text,
// invalid UTF-8 replaced) to `created`.
Status write_if_absent(const std::filesystem::path& workspace, const std::filesystem::path& path,
                       std::string_view contents, std::vector<std::string>& created);

// Makes the project folder <workspace>/<cleaned name> with its standard
// files, folders and agent files, each only where missing. Answers the
// folder's path as text; "Pusta nazwa projektu" when the cleaned name is
// empty.
Result<std::string> create_project(const std::filesystem::path& workspace,
                                   std::string_view typed_name);

// Adds what is missing of a project's standard structure (its folder name,
// or "Project", fills the placeholders) and appends the status sections that
// STATUS.md lacks. Answers the created list: "_project.md", "TASKS.md",
// "STATUS.md", "CLAUDE.md", "AGENTS.md", "SKILL.md" (the method skill) for
// each file written, in that order, then "STATUS.md (sections)" when
// sections were appended.
Result<std::vector<std::string>> fix_project_structure(const std::filesystem::path& project);

// Adds what is missing of the workspace structure for the given agent tools
// ("claude", "codex"; compared exactly; the folder's name, or "Workspace",
// fills "{{WORKSPACE}}"). Answers the full paths of the files written.
Result<std::vector<std::string>> scaffold_workspace_files(const std::filesystem::path& workspace,
                                                          const std::vector<std::string>& tools);

// The card files directly in `folder`: regular files (links followed) whose
// name ends with ".md" (exact case), does not begin with "." and is not
// "_index.md". 0 when the folder cannot be listed.
std::size_t count_card_files(const std::filesystem::path& folder);

}  // namespace mvl
