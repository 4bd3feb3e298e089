#pragma once
// The "Known blockers" section of a project's `_project.md`: adding one
// blocker line and taking exactly that addition back.
//
// The section is the first level-2 heading whose title, trimmed and
// lower-cased, is "known blockers", and the lines after it up to the next
// "# " or "## " heading. A file with CR LF anywhere keeps CR LF for every
// line joined or added. An append that created the section records that in
// its receipt, so its undo leaves the file byte for byte as it was as long
// as nothing was added after the block. Pure text functions; the commands
// (commands/documents/blockers.h) read and write the file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

struct BlockerReceipt {
  std::string project;
  std::string line;  // "- " and the blocker
  bool created = false;
  bool newline_added = false;
};

constexpr auto json_record(BlockerReceipt*) {
  using R = BlockerReceipt;
  using namespace json::fields;
  return record("BlockerReceipt", required("project", &R::project), required("line", &R::line),
                required("created", &R::created), defaulted("newline_added", &R::newline_added));
}

// The blocker as typed, cleaned into one line of at most 300 characters
// (then "…"); "empty_line" when nothing is left.
Result<std::string> clean_blocker_text(std::string_view text);

struct BlockerAppend {
  std::string text;  // the new file text
  bool created = false;
  bool newline_added = false;
};

// Adds `line` to the section of `text` (or a new section at its end);
// "line_exists" when the section already holds it.
Result<BlockerAppend> append_blocker_line(std::string_view text, std::string_view line);

// Removes the receipt's line (and the section it created) from `text`;
// "section_gone" or "line_changed" when the file no longer has them.
Result<std::string> remove_blocker_line(std::string_view text, const BlockerReceipt& receipt);

}  // namespace mvl
