/*
 * Converts between a file's name and the name of its conflict copy. conflict_copy_rel_path puts
 * the mark and a short hash before the extension, conflict_copy_original_name parses that shape
 * back, and is_conflict_copy_name asks whether the parse succeeds. Both directions share the mark
 * and the hash length, so changing either constant also changes which copies already on disk are
 * recognised.
 */
#include "workspace/conflict_copies.h"

#include <algorithm>

namespace mvl {

namespace {

constexpr std::string_view kMark = ".conflict-";
constexpr std::size_t kShortHash = 8;

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string conflict_copy_rel_path(std::string_view rel_path, std::string_view server_hash) {
  const std::string short_hash(server_hash.substr(0, std::min(kShortHash, server_hash.size())));
  const std::size_t slash = rel_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash + 1);
  const std::string_view name =
      slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  std::string copy(folder);
  // A dot in front is part of the name, so ".env" becomes ".env.conflict-0123abcd". With several
  // dots the last one counts: "a.tar.gz" becomes "a.tar.conflict-0123abcd.gz".
  const std::size_t dot = name.rfind('.');
  if (name.empty()) {
    copy += std::string(kMark) + short_hash;
  } else if (dot == std::string_view::npos || dot == 0) {
    copy += std::string(name) + std::string(kMark) + short_hash;
  } else {
    copy += std::string(name.substr(0, dot)) + std::string(kMark) + short_hash + "." +
            std::string(name.substr(dot + 1));
  }
  return copy;
}

std::optional<std::string> conflict_copy_original_name(std::string_view file_name) {
  // The mark is searched from the end: "a.conflict-x.conflict-0123abcd.md"
  // is a copy of "a.conflict-x.md".
  for (std::size_t at = file_name.rfind(kMark); at != std::string_view::npos && at > 0;
       at = file_name.rfind(kMark, at - 1)) {
    const std::string_view rest = file_name.substr(at + kMark.size());
    // `continue` tries an earlier mark. The loop only accepts a mark past position 0, so the stem
    // is never empty and `at - 1` cannot wrap.
    if (rest.size() < kShortHash || !is_hex(rest.substr(0, kShortHash))) continue;
    const std::string_view tail = rest.substr(kShortHash);
    const std::string_view stem = file_name.substr(0, at);
    if (tail.empty()) return std::string(stem);
    // "<stem>.conflict-<hash>.<ext>": the extension has no dot of its own.
    if (tail.front() != '.' || tail.find('.', 1) != std::string_view::npos) continue;
    return std::string(stem) + std::string(tail);
  }
  return std::nullopt;
}

bool is_conflict_copy_name(std::string_view file_name) {
  return conflict_copy_original_name(file_name).has_value();
}

}  // namespace mvl
