#include "agent/transcripts.h"

#include <system_error>

#include "os/folders.h"

namespace mvl {

namespace fs = std::filesystem;

bool valid_session_id(std::string_view session_id) {
  if (session_id.empty() || session_id.front() == '-') return false;
  for (char c : session_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> claude_projects_dir() {
  std::optional<fs::path> home = profile_dir();
  if (!home) return Error{"home_missing"};
  return *home / ".claude" / "projects";
}

std::optional<fs::path> find_transcript_in(const fs::path& root, std::string_view session_id) {
  if (!valid_session_id(session_id)) return std::nullopt;
  const std::string name = std::string(session_id) + ".jsonl";
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    const fs::path candidate = it->path() / name;
    if (fs::is_regular_file(candidate, kind)) return candidate;
  }
  return std::nullopt;
}

bool transcript_exists(std::string_view session_id) {
  Result<fs::path> root = claude_projects_dir();
  return root.ok() && find_transcript_in(*root, session_id).has_value();
}

}  // namespace mvl
