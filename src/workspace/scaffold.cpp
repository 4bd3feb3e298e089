/*
 * Lays down the folders and starter files of projects and workspaces, completes an existing
 * project, and counts the Markdown files of a folder. Templates get the folder's name filled in
 * and are written only where no entry exists, so a repeated run adds what is missing and keeps
 * what people wrote. STATUS.md is the exception: sections it lacks are appended to it. Project
 * folders and template files go through helpers that check the path against a bounding folder
 * before writing. Work stops at the first error, and what was made until then stays.
 */
#include "workspace/scaffold.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/exclusive_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/agent_files.h"
#include "workspace/guard.h"
#include "workspace/new_file.h"
#include "workspace/paths.h"
#include "workspace/templates.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// `inbox` is made with the others but is not in kProjectDocumentFolders, so its files do not show
// up in a project's file list.
constexpr std::array<std::string_view, 4> kProjectFolders = {"deliverables", "sources", "notes",
                                                             "inbox"};

fs::path method_skill_path(const fs::path& folder) {
  return folder / ".claude" / "skills" / "mervoline-method" / "SKILL.md";
}

// Every folder and file written below `bound` is checked on its own: the
// nearest existing ancestor, links resolved, must lie inside `bound`, so a
// linked `.claude` or `notes` never carries a write out of the project.
Status check_inside(const fs::path& bound, const fs::path& target) {
  // Both paths are made absolute so that the guard compares like with like. A path that cannot be
  // made absolute counts as outside and is not let through.
  std::error_code ec;
  const fs::path root = fs::absolute(bound, ec);
  if (ec) return Error{std::string(kOutsideWorkspace)};
  const fs::path absolute_target = fs::absolute(target, ec);
  if (ec) return Error{std::string(kOutsideWorkspace)};
  return check_write_target(root, absolute_target);
}

Status make_folder(const fs::path& folder) {
  // The parent of a bare file name is an empty path, meaning the current folder;
  // create_directories would report an error for it. A folder that already exists is no error.
  if (folder.empty()) return ok_status();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  return ok_status();
}

// "{{WORKSPACE}}" replaced first, then "{{PROJECT}}".
std::string fill_workspace_first(TemplateKind kind, std::string_view name) {
  // The second pass also scans the name that the first one put in, so the order can matter only
  // for a name that itself contains a placeholder.
  return replace_placeholder(replace_placeholder(template_text(kind), kWorkspacePlaceholder, name),
                             kProjectPlaceholder, name);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  // Matches parts of words, so a stem such as "chang" covers "change", "changes" and "changed".
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return text.find(word) != std::string_view::npos;
  });
}

// Appends the status sections that STATUS.md lacks (bare line feeds, as a
// person editing the file would type them). Answers whether it wrote; an
// unreadable file is left alone.
Result<bool> complete_status_sections(const fs::path& project, const fs::path& status_file) {
  auto text = files::read_text(project, status_file);
  if (!text.ok()) return false;
  // The lowered copy serves the search alone; the file is written back from the original text,
  // with its letter case kept.
  const std::string lower = unicode::to_lower(*text);
  std::string appended;
  // The whole text is searched, not just its headings. A file that says only "No changes needed"
  // passes the first two tests and gets just "Next steps". The appended headings contain the words
  // searched for, so a second run adds nothing.
  if (!contains_any(lower, {"chang", "zmieni"})) appended += "\n## What changed\n";
  if (!contains_any(lower, {"attention", "need", "uwag"})) appended += "\n## Needs attention\n";
  if (!contains_any(lower, {"next", "step", "krok"})) appended += "\n## Next steps\n";
  if (appended.empty()) return false;
  MVL_TRY(files::write_file(project, status_file, *text + appended));
  return true;
}

}  // namespace

std::optional<std::string> clean_folder_name(std::string_view typed) {
  // Filtering comes before trimming, because a character dropped at either end can leave
  // whitespace exposed there.
  const std::string kept = keep_name_chars(typed);
  const std::string_view trimmed = trim_whitespace(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Fills the project placeholder first, the reverse of fill_workspace_first. create_project uses
// this order and fix_project_structure the other, so for an unusual name the two may write
// different text.
std::string fill_project_placeholders(std::string_view template_text, std::string_view name) {
  return replace_placeholder(replace_placeholder(template_text, kProjectPlaceholder, name),
                             kWorkspacePlaceholder, name);
}

// An existing entry is success, and `created` stays unchanged. A path is added only after its
// write succeeded, so on an error the list still names just the files really made.
Status write_if_absent(const fs::path& workspace, const fs::path& path, std::string_view contents,
                       std::vector<std::string>& created) {
  if (path_has_entry(path)) return ok_status();
  MVL_TRY(make_folder(path.parent_path()));
  MVL_TRY(files::create_new_file(workspace, path, contents));
  created.push_back(unicode::lossy_utf8(path.native()));
  return ok_status();
}

namespace {

// After the guard's check, the folder or file is made beneath `bound` held
// open (files/root.h), so a link swapped in after the check cannot lead the
// write out either.
Status make_folder_in(const fs::path& bound, const fs::path& folder) {
  MVL_TRY(check_inside(bound, folder));
  std::error_code ec;
  const fs::path root = fs::absolute(bound, ec);
  if (ec) return Error{std::string(kOutsideWorkspace)};
  // The bound itself has nothing beneath it to make, so it is created directly.
  if (same_path(root, fs::absolute(folder, ec))) return make_folder(folder);
  return files::make_folders(root, fs::absolute(folder, ec));
}

Status write_new_file_in(const fs::path& bound, const fs::path& path, std::string_view contents) {
  MVL_TRY(check_inside(bound, path));
  std::error_code ec;
  const fs::path root = fs::absolute(bound, ec);
  if (ec) return Error{std::string(kOutsideWorkspace)};
  // create_project writes the method skill without making its folders first, so missing parents
  // have to be made as part of this write.
  return files::create_new_file(root, fs::absolute(path, ec), contents,
                                files::WriteOptions::parents());
}

// The counterpart of write_if_absent for projects: the path is checked against `bound` before
// anything is made, parent folders included.
Status write_if_absent_in(const fs::path& bound, const fs::path& path, std::string_view contents,
                          std::vector<std::string>& created) {
  if (path_has_entry(path)) return ok_status();
  MVL_TRY(write_new_file_in(bound, path, contents));
  created.push_back(unicode::lossy_utf8(path.native()));
  return ok_status();
}

}  // namespace

// Also works on a folder that is already there: existing files are kept and missing ones added, so
// a call that failed halfway can be repeated with the same name. Answers the project's path as
// text.
Result<std::string> create_project(const fs::path& workspace, std::string_view typed_name) {
  const auto name = clean_folder_name(typed_name);
  if (!name) return Error{"Pusta nazwa projektu"};
  const fs::path project = workspace / *name;
  // The folder has to exist before the link test below can tell a real folder from a link. From
  // there on the bound narrows from the workspace to the project.
  MVL_TRY(make_folder_in(workspace, project));
  // A folder that is a link is never a project.
  if (!is_unlinked_folder_path(project)) return Error{std::string(kOutsideWorkspace)};

  // Only missing files are written; which ones is not reported here.
  std::vector<std::string> written;
  for (const auto& [file, kind] : {std::pair{"_project.md", TemplateKind::ProjectFile},
                                   std::pair{"TASKS.md", TemplateKind::TasksFile},
                                   std::pair{"STATUS.md", TemplateKind::StatusFile}})
    MVL_TRY(write_if_absent_in(project, project / file,
                               fill_project_placeholders(template_text(kind), *name), written));
  for (std::string_view folder : kProjectFolders)
    MVL_TRY(make_folder_in(project, project / folder));
  MVL_TRY(write_if_absent_in(
      project, project / "CLAUDE.md",
      fill_project_placeholders(template_text(TemplateKind::ClaudeInstructions), *name), written));
  MVL_TRY(write_if_absent_in(
      project, project / "AGENTS.md",
      fill_project_placeholders(template_text(TemplateKind::CodexInstructions), *name), written));
  MVL_TRY(write_if_absent_in(project, method_skill_path(project),
                             template_text(TemplateKind::MethodSkill), written));
  MVL_TRY(install_knowledge_skill(project));
  return unicode::lossy_utf8(project.native());
}

// Answers bare file names, not paths as write_if_absent records them. Folders made here are not
// reported, nor is the knowledge skill, so an empty list does not prove that nothing was added.
Result<std::vector<std::string>> fix_project_structure(const fs::path& project) {
  const std::string name = placeholder_name(project, "Project");
  std::vector<std::string> created;
  // Tested before the first write, because the project is the bound for the checks that follow and
  // must not itself be a link.
  if (!is_unlinked_folder_path(project)) return Error{std::string(kOutsideWorkspace)};

  for (std::string_view folder : kProjectFolders)
    MVL_TRY(make_folder_in(project, project / folder));
  MVL_TRY(make_folder_in(project, method_skill_path(project).parent_path()));

  for (const auto& [file, kind] : {std::pair{"_project.md", TemplateKind::ProjectFile},
                                   std::pair{"TASKS.md", TemplateKind::TasksFile},
                                   std::pair{"STATUS.md", TemplateKind::StatusFile},
                                   std::pair{"CLAUDE.md", TemplateKind::ClaudeInstructions},
                                   std::pair{"AGENTS.md", TemplateKind::CodexInstructions}}) {
    if (path_has_entry(project / file)) continue;
    MVL_TRY(write_new_file_in(project, project / file, fill_workspace_first(kind, name)));
    created.emplace_back(file);
  }
  if (!path_has_entry(method_skill_path(project))) {
    MVL_TRY(write_new_file_in(project, method_skill_path(project),
                              template_text(TemplateKind::MethodSkill)));
    created.emplace_back("SKILL.md");
  }
  MVL_TRY(install_knowledge_skill(project));

  // The loop above skips a STATUS.md that was already there, so its path has not been checked yet.
  // It may be a link, and the next step rewrites the file, so the check has to come first.
  MVL_TRY(check_inside(project, project / "STATUS.md"));
  MVL_ASSIGN_OR_RETURN(auto appended, complete_status_sections(project, project / "STATUS.md"));
  // The label tells a file that was added to from one that was newly written.
  if (appended) created.emplace_back("STATUS.md (sections)");
  return created;
}

// With no tools given, only the two folders, context.md and journal.md are made. "claude" adds
// CLAUDE.md and the method skill, "codex" adds AGENTS.md. Tool names must match exactly, and
// others are ignored. The answer lists files, not folders.
Result<std::vector<std::string>> scaffold_workspace_files(const fs::path& workspace,
                                                          const std::vector<std::string>& tools) {
  const std::string name = placeholder_name(workspace, "Workspace");
  const auto uses = [&](std::string_view tool) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
  };
  // Fills the workspace placeholder alone; a project placeholder in a template would stay in the
  // text.
  const auto filled = [&](TemplateKind kind) {
    return replace_placeholder(template_text(kind), kWorkspacePlaceholder, name);
  };
  std::vector<std::string> created;

  MVL_TRY(make_folder(workspace / "scratchpad"));
  MVL_TRY(make_folder(workspace / "decisions"));
  MVL_TRY(write_if_absent(workspace, workspace / "context.md", filled(TemplateKind::ContextFile),
                          created));
  MVL_TRY(write_if_absent(workspace, workspace / "journal.md", filled(TemplateKind::JournalFile),
                          created));
  if (uses("claude")) {
    MVL_TRY(write_if_absent(workspace, workspace / "CLAUDE.md",
                            filled(TemplateKind::ClaudeInstructions), created));
    MVL_TRY(write_if_absent(workspace, method_skill_path(workspace),
                            template_text(TemplateKind::MethodSkill), created));
  }
  if (uses("codex"))
    MVL_TRY(write_if_absent(workspace, workspace / "AGENTS.md",
                            filled(TemplateKind::CodexInstructions), created));
  return created;
}

// An unreadable folder counts as 0, the same as an empty one. Of "a.md", "_index.md", ".b.md" and
// "c.txt" only the first counts; the ending is case-sensitive, so "d.MD" does not.
std::size_t count_card_files(const fs::path& folder) {
  const auto entries = files::list_folder(folder, folder);
  if (!entries.ok()) return 0;
  std::size_t count = 0;
  for (const files::Entry& entry : *entries) {
    const std::string& name = entry.name;
    if (name.starts_with('.') || name == "_index.md" || !name.ends_with(".md")) continue;
    // Tested last, so that a folder named like "x.md" is left out.
    if (entry.is_file()) ++count;
  }
  return count;
}

}  // namespace mvl
