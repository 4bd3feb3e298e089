/*
 * Judges paths by their text alone, without asking the file system, so links are not resolved
 * here. Each path is split into components, which are compared, checked and joined again into a
 * normal relative form. Failures come back as fixed error texts.
 */
#include "files/path_rules.h"

#include <cerrno>
#include <vector>

#include "core/errors.h"

namespace mvl::files {

namespace {

// Both limits count bytes, not characters: a name of 130 two-byte UTF-8 letters has 260 and is
// refused.
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxPath = 4095;

// The components of a path text: "/" separates, runs count once, "."
// components are dropped; an absolute text starts with "/".
std::vector<std::string_view> components(std::string_view text) {
  // The views point into the given text, which must outlive them. "/a//b/./c" gives "/", "a", "b",
  // "c"; ".." is kept, so that callers can refuse it.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(i, end - i);
    if (name != ".") out.push_back(name);
    i = end;
    while (i < text.size() && text[i] == '/') ++i;
  }
  return out;
}

Status check_names(const std::vector<std::string_view>& parts, std::size_t first) {
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i].size() > kMaxName) return Error{kNameTooLong};
  }
  return ok_status();
}

std::string join(const std::vector<std::string_view>& parts, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

Result<std::string> relative_of(const std::filesystem::path& root,
                                const std::filesystem::path& path, bool root_itself) {
  const std::vector<std::string_view> r = components(root.native());
  const std::vector<std::string_view> p = components(path.native());
  // Refused even where it would lead back inside, since nothing here resolves it.
  for (std::string_view name : p) {
    if (name == "..") return Error{kOutsideWorkspace};
  }
  if (r.empty() || r.front() != "/") return Error{kOutsideWorkspace};
  // Equal lengths can only mean the root itself, for which the joined result is empty.
  if (p.size() < r.size() || (p.size() == r.size() && !root_itself))
    return Error{kOutsideWorkspace};
  // Whole components are compared, not a string prefix: beneath "/a/b", the path "/a/b/c" gives
  // "c", while "/a/bc/d" is outside because "bc" differs from "b".
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return Error{kOutsideWorkspace};
  }
  MVL_TRY(check_path_text(path.native()));
  return join(p, r.size());
}

}  // namespace

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // lets UTF-8 text pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

Status check_path_text(std::string_view text) {
  if (has_control_byte(text)) return Error{kControlCharacter};
  if (text.size() > kMaxPath) return Error{kNameTooLong};
  return check_names(components(text), 0);
}

Result<std::string> normal_relative(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return Error{kOutsideWorkspace};
  const std::vector<std::string_view> parts = components(rel);
  for (std::string_view name : parts) {
    if (name == "..") return Error{kOutsideWorkspace};
  }
  MVL_TRY(check_path_text(rel));
  // "a//./b/" becomes "a/b"; an empty text or "." becomes empty.
  return join(parts, 0);
}

Result<std::string> relative_inside(const std::filesystem::path& root,
                                    const std::filesystem::path& path) {
  return relative_of(root, path, false);
}

Result<std::string> relative_inside_or_root(const std::filesystem::path& root,
                                            const std::filesystem::path& path) {
  return relative_of(root, path, true);
}

// The state folder's name is looked for at every depth, not just at the front. The exception needs
// it exactly once, followed directly by "knowledge" and at least one more component, so the
// knowledge folder itself stays protected.
Status check_not_state_folder(std::string_view rel) {
  const std::vector<std::string_view> parts = components(rel);
  std::size_t seen = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == kStateFolderName) {
      ++seen;
      at = i;
    }
  }
  if (seen == 0) return ok_status();
  // The knowledge mirror's cards are the user's to edit; its hidden files
  // and everything else of the state folder are the program's.
  const bool knowledge = seen == 1 && at + 2 < parts.size() && parts[at + 1] == "knowledge" &&
                         !parts.back().starts_with('.');
  if (knowledge) return ok_status();
  return Error{kStateFolderProtected};
}

// Compares the whole text, so a not-found error wrapped in further words does not match.
bool is_not_found(std::string_view error_text) { return error_text == os_error_text(ENOENT); }
bool is_not_found(const Error& error) { return is_not_found(error.message); }

}  // namespace mvl::files
