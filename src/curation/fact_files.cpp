#include "curation/fact_files.h"

#include <algorithm>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/exclusive_write.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/text.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlugChars = 60;

bool plain_fact_name(std::string_view name) {
  return name.size() > 3 && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && !name.starts_with('.') &&
         name.ends_with(".md");
}

fs::path shared_by_me_path(const fs::path& project_dir) {
  return project_dir / ".mervoline" / "shared-by-me.json";
}

void write_shared_by_me(const fs::path& project_dir, const std::vector<std::string>& list) {
  std::error_code ec;
  fs::create_directories(shared_by_me_path(project_dir).parent_path(), ec);
  if (ec) return;
  (void)write_atomic(shared_by_me_path(project_dir), json::dump_compact(json::Value(list)));
}

}  // namespace

std::string fact_key(std::string_view text) {
  return blake3_hex(trim_whitespace(text)).substr(0, 12);
}

std::string slugify(std::string_view text) {
  std::string chars;
  push_slug_chars(text, chars);
  std::string joined;
  std::size_t start = 0;
  while (start <= chars.size()) {
    const std::size_t dash = chars.find('-', start);
    const std::size_t end = dash == std::string::npos ? chars.size() : dash;
    if (end > start) {
      if (!joined.empty()) joined += '-';
      joined.append(chars, start, end - start);
    }
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return take_chars(joined, kSlugChars);
}

fs::path private_fact_dir(const fs::path& project_dir) {
  return project_dir / ".mervoline" / "knowledge";
}
fs::path shared_fact_dir(const fs::path& project_dir) { return project_dir / "knowledge"; }

Status share_fact_file(const fs::path& root, std::string_view project, std::string_view name,
                       std::string_view target, std::uint64_t now_secs) {
  if (!plain_fact_name(name) || !plain_fact_name(target)) return Error{"bad_fact_file"};
  const fs::path project_dir = root / std::string(project);
  const fs::path source = private_fact_dir(project_dir) / std::string(name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec))) return Error{"fact_gone"};
  MVL_ASSIGN_OR_RETURN(std::string text, read_file_text(source));
  const std::string shared_mark = "visibility: team\nshared_at: " + std::to_string(now_secs);
  if (const std::size_t at = text.find("visibility: private"); at != std::string::npos) {
    text.replace(at, std::string_view("visibility: private").size(), shared_mark);
  }
  const fs::path shared_dir = shared_fact_dir(project_dir);
  fs::create_directories(shared_dir, ec);
  if (ec) return Error{io_error_to_string(ec)};
  const fs::path shared = shared_dir / std::string(target);
  if (fs::exists(fs::symlink_status(shared, ec))) return Error{"fact_file_exists"};
  Status written = create_new_file(shared, text);
  if (!written.ok()) {
    if (fs::exists(fs::symlink_status(shared, ec))) return Error{"fact_file_exists"};
    return written;
  }
  fs::remove(source, ec);
  if (ec) return Error{io_error_to_string(ec)};
  add_shared_by_me(project_dir, "knowledge/" + std::string(target));
  return ok_status();
}

std::vector<std::string> read_shared_by_me(const fs::path& project_dir) {
  Result<std::string> text = read_file_text(shared_by_me_path(project_dir));
  if (!text.ok()) return {};
  Result<json::Value> value = json::parse(text.value());
  if (!value.ok() || !value.value().is_array()) return {};
  std::vector<std::string> out;
  for (const json::Value& item : value.value()) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

void add_shared_by_me(const fs::path& project_dir, std::string_view rel_path) {
  std::vector<std::string> list = read_shared_by_me(project_dir);
  if (std::find(list.begin(), list.end(), rel_path) == list.end()) list.emplace_back(rel_path);
  write_shared_by_me(project_dir, list);
}

void unlist_shared_by_me(const fs::path& project_dir, std::string_view rel_path) {
  std::vector<std::string> list = read_shared_by_me(project_dir);
  const auto kept = std::remove(list.begin(), list.end(), rel_path);
  if (kept == list.end()) return;
  list.erase(kept, list.end());
  write_shared_by_me(project_dir, list);
}

}  // namespace mvl
