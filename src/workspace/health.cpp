/*
 * Judges a project folder by what is on disk and in its main files, sorts the lines of a status
 * text into three sections, and finds documents that no task links to. The health check passes one
 * tally through all its steps and derives the score and completeness from it at the end, so a new
 * check has to run before that point. The section sorter needs only a text, while the document
 * finder compares canonical paths, so that a link and its target count as one file. Nothing is
 * kept between calls.
 */
#include "workspace/health.h"

#include <set>

#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/documents.h"
#include "workspace/guard.h"
#include "workspace/paths.h"
#include "workspace/wiki_links.h"

namespace mvl {

namespace fs = std::filesystem;

HealthIssue make_health_issue(std::string_view code, std::string_view label,
                              std::string_view severity, bool fixable) {
  return HealthIssue{std::string(code), std::string(label), std::string(severity), fixable};
}

namespace {

// Matching is case-sensitive, so callers pass lower-cased text. The words are stems: "chang" finds
// both "changed" and "changes".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Counts checks made and passed, and collects the findings.
struct Checks {
  // `passed` grows only together with `made`, which keeps the score within 0 to 100. Findings may
  // also be added without counting a check, so the size of `issues` is not the number of failures.
  unsigned made = 0;
  unsigned passed = 0;
  std::vector<HealthIssue> issues;

  // A failure recorded here is an error marked fixable; steps whose findings are not fixable raise
  // the counters by hand.
  void check(bool ok, std::string_view code, std::string_view label) {
    ++made;
    if (ok) ++passed;
    else issues.push_back(make_health_issue(code, label, "error", true));
  }
};

struct RequiredFile {
  std::string_view path;
  std::string_view code;
  std::string_view label;
};

constexpr RequiredFile kRequiredFiles[] = {
    {"_project.md", "missing_project", "Brak _project.md"},
    {"TASKS.md", "missing_tasks", "Brak TASKS.md"},
    {"STATUS.md", "missing_status", "Brak STATUS.md"},
    {"CLAUDE.md", "missing_claude", "Brak CLAUDE.md (config Claude)"},
    {"AGENTS.md", "missing_agents", "Brak AGENTS.md (config Codex)"},
    {kMethodSkillFile, "missing_skill", "Brak skilla metody"},
};

void check_front_matter(const fs::path& project, Checks& checks) {
  const auto text = files::read_text(project, project / "_project.md");
  // An unreadable file, or one without front matter below, adds neither a check nor a finding
  // here; a missing file has already been counted among the required files.
  if (!text) return;
  const auto fm = parse_front_matter(*text);
  if (!fm) return;
  const auto status = fm->scalars.find("status");
  // The test against end() must come first, as it guards the access to the value.
  const bool bad_status = status == fm->scalars.end() || !parse_project_status(status->second);
  const auto title = fm->scalars.find("title");
  const bool bad_title = title == fm->scalars.end() || title->second.empty();
  // Status and title share one check but have separate findings: with both bad, `made` rises by 1,
  // `passed` by 0 and the list by 2.
  ++checks.made;
  if (!bad_status && !bad_title) ++checks.passed;
  if (bad_status) {
    checks.issues.push_back(make_health_issue("invalid_project_status",
                                              "_project.md: zły/brak status", "error", false));
  }
  if (bad_title) {
    checks.issues.push_back(
        make_health_issue("missing_title", "_project.md: brak title", "error", false));
  }
}

void check_status_file(const fs::path& project, Checks& checks) {
  const auto text = files::read_text(project, project / "STATUS.md");
  if (!text) return;
  const std::string lowered = unicode::to_lower(*text);
  // The stems are sought in the whole text, not just in headings, and each of the three groups
  // needs one hit. "Changed", "Needs attention" and "Next steps" together pass.
  const bool ok = contains_any(lowered, {"chang", "zmieni"}) &&
                  contains_any(lowered, {"attention", "need", "uwag"}) &&
                  contains_any(lowered, {"next", "step", "krok"});
  checks.check(ok, "status_sections", "STATUS.md: missing 3 sections");
}

void check_tasks_file(const fs::path& project, Checks& checks) {
  const auto text = files::read_text(project, project / "TASKS.md");
  if (!text) return;
  bool has_column = false;
  for (const auto& line : split_text_lines(*text)) {
    if (trim_start_whitespace(line.content).starts_with("## ")) {
      has_column = true;
      break;
    }
  }
  ++checks.made;
  if (has_column) {
    ++checks.passed;
  } else {
    checks.issues.push_back(
        make_health_issue("tasks_columns", "TASKS.md: brak kolumn", "error", false));
  }
}

}  // namespace

ProjectHealth check_project_health(const fs::path& project) {
  Checks checks;
  for (const auto& file : kRequiredFiles) {
    checks.check(path_exists(project / file.path), file.code, file.label);
  }
  for (const std::string_view folder : {"deliverables", "sources", "notes"}) {
    const std::string name(folder);
    checks.check(is_folder_path(project / name), "missing_dir_" + name,
                 "Brak folderu " + name + "/");
  }
  // These follow the existence checks, so findings about content are listed after those about
  // missing files and folders.
  check_front_matter(project, checks);
  check_status_file(project, checks);
  check_tasks_file(project, checks);

  // Loose files are reported as "info" and raise no counter, so they lower neither the score nor
  // completeness. The name tests come first and spare other entries the look at the disk.
  FolderListing listing(project);
  while (auto entry = listing.next()) {
    const std::string name = entry->path().filename().native();
    if (!unicode::is_valid_utf8(name) || is_hidden_name(name) || !is_loose_md_name(name)) continue;
    if (!is_file_path(project / name)) continue;
    checks.issues.push_back(
        make_health_issue("unexpected_file", "Luźny plik: " + name, "info", false));
  }

  ProjectHealth health;
  // Integer division rounds down: with 9 existence and 3 content checks made and 11 passed, 1100 /
  // 12 gives 91, so 100 means that every check passed.
  health.score =
      checks.made == 0 ? 0 : static_cast<std::uint8_t>(checks.passed * 100 / checks.made);
  health.complete = true;
  // Runs before the list is moved into the result, since afterwards there would be nothing
  // dependable left to scan.
  for (const auto& issue : checks.issues) {
    if (issue.severity == "error") health.complete = false;
  }
  health.missing = std::move(checks.issues);
  return health;
}

// ---------------------------------------------------------------------------
// Status sections

namespace {

enum class Section { none, changed, attention, next };

// The first matching group wins, so the order of the tests decides mixed headings: "Needs
// attention next" is attention, not next.
Section section_of_heading(std::string_view heading) {
  const std::string lowered = unicode::to_lower(heading);
  if (contains_any(lowered, {"chang", "zmieni"})) return Section::changed;
  if (contains_any(lowered, {"attention", "need", "uwag"})) return Section::attention;
  if (contains_any(lowered, {"next", "step", "krok"})) return Section::next;
  return Section::none;
}

// Removes the whole leading run of marker characters, mixed or repeated: "- 12. Call" becomes
// "Call", and a rule such as "---" becomes empty, which the caller skips.
std::string_view strip_list_marker(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '*' && c != '-' && c != '.' && c != ' ' && !(c >= '0' && c <= '9')) break;
    ++i;
  }
  return trim_whitespace(line.substr(i));
}

}  // namespace

StatusSections classify_status_sections(std::string_view text) {
  StatusSections sections;
  Section current = Section::none;
  for (const auto& raw : split_text_lines(text)) {
    const std::string_view line = trim_whitespace(raw.content);
    // A heading switches the section and is not an item itself. An unrecognised one switches to
    // none, so the lines under it are dropped until a known heading comes, as are lines before the
    // first heading. "### Next" is no heading here and stays an ordinary line.
    if (line.starts_with("## ")) {
      current = section_of_heading(line.substr(3));
      continue;
    }
    const std::string_view rest = strip_list_marker(line);
    if (rest.empty()) continue;
    switch (current) {
      case Section::changed:
        sections.changed.emplace_back(rest);
        break;
      case Section::attention:
        sections.attention.emplace_back(rest);
        break;
      case Section::next:
        sections.next.emplace_back(rest);
        break;
      case Section::none:
        break;
    }
  }
  return sections;
}

// ---------------------------------------------------------------------------
// Unlinked documents

std::vector<std::string> project_structure(const fs::path& project,
                                           const std::vector<TaskColumn>& columns) {
  // Gathered once and used twice, for resolving each task link and for the Markdown stems below,
  // so both work from the same set of files.
  const ProjectLinkFiles project_files = project_link_files(project);
  std::set<fs::path> linked;
  for (const auto& column : columns) {
    for (const auto& task : column.tasks) {
      for (const auto& link : task.links) {
        // Links that resolve to nothing are ignored. The set holds canonical paths, so several
        // links to one file leave a single entry.
        if (auto found = resolve_wiki_link(project, link, project_files))
          linked.insert(canonical_or_self(*found));
      }
    }
  }

  // Candidates with their canonical form: a file that is no link is its
  // canonical folder joined with its name, so only folders and links are
  // resolved one by one.
  std::vector<std::pair<fs::path, fs::path>> candidates;
  auto add_candidates = [&candidates](const fs::path& folder, bool top) {
    std::optional<fs::path> canonical_folder;
    FolderListing listing(folder);
    while (auto entry = listing.next()) {
      const std::string name = entry->path().filename().native();
      // Applies only at the top of the project: a README.md in `deliverables` remains a candidate.
      if (top && (is_hidden_name(name) || is_standard_root_file(name))) continue;
      std::error_code ec;
      if (!entry->is_regular_file(ec)) continue;  // links followed
      const fs::path path = folder / name;
      if (entry->is_symlink(ec)) {
        candidates.emplace_back(path, canonical_or_self(path));
        continue;
      }
      // Resolved at the first plain file and reused for the rest, so a folder without plain files
      // costs no resolving.
      if (!canonical_folder) canonical_folder = canonical_or_self(folder);
      candidates.emplace_back(path, *canonical_folder / name);
    }
  };
  // The result keeps this order, `deliverables` before the top of the project.
  add_candidates(project / "deliverables", false);
  add_candidates(project, true);

  std::set<std::string> md_stems;
  collect_md_stems(project_files.paths, md_stems);

  std::vector<std::string> unlinked;
  for (const auto& [path, canonical] : candidates) {
    const std::string name = path.filename().native();
    if (!unicode::is_valid_utf8(name) || is_hidden_name(name) || !is_document_file(name)) continue;
    // Another format of a Markdown document is left out: Report.pdf is looked up as "report", and
    // a hit skips it. Markdown names bypass this test because their own stem could match.
    if (!unicode::to_lower(name).ends_with(".md")) {
      const auto stem = file_stem_of(name);
      if (stem && md_stems.contains(unicode::to_lower(*stem))) continue;
    }
    // The canonical form decides whether a document is linked, but the path reported is the one
    // under the caller's folder.
    if (linked.contains(canonical)) continue;
    unlinked.push_back(path_text(path));
  }
  return unlinked;
}

}  // namespace mvl
