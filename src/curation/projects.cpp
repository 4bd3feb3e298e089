/*
 * Turns a project name into a folder path by checking the text alone, and reads a project's
 * curation switch from front matter, where each failure on the way counts as off.
 */
#include "curation/projects.h"

#include "core/file_read.h"
#include "files/root.h"
#include "workspace/convention.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kMaxProjectFileBytes = std::uint64_t{4} << 20;
}

Result<fs::path> project_folder(const fs::path& workspace, std::string_view project) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  if (project.empty() || project.starts_with('.') ||
      project.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Error{"bad_project_name"};
  }
  return workspace / std::string(project);
}

bool project_curation_on(const fs::path& folder) {
  Result<std::string> text = files::read_text(folder, folder / "_project.md", kMaxProjectFileBytes);
  if (!text.ok()) return false;
  const std::optional<FrontMatter> front = parse_front_matter(text.value());
  if (!front) return false;
  const auto it = front->scalars.find("curation");
  return it != front->scalars.end() && it->second == "on";
}

}  // namespace mvl
