/*
 * Adds a line to one Markdown section and takes it back, working on the file's text in memory.
 * append_blocker_line either inserts into the section found by find_section or puts a new block at
 * the end; its flags, kept in a BlockerReceipt, tell remove_blocker_line how much to cut. Both
 * build the block with block_of, so an untouched addition can be recognised by its exact bytes,
 * and otherwise removal falls back to searching by line.
 */
#include "documents/blockers.h"

#include "core/text.h"
#include "core/unicode.h"

namespace mvl {

namespace {

constexpr std::string_view kHeading = "## Known blockers";

std::vector<std::string> owned_lines(std::string_view text) {
  const std::vector<std::string_view> views = split_lines(text);
  return {views.begin(), views.end()};
}

// `final` says whether the last line gets a newline as well; callers pass what the original text
// had, so an unended last line stays unended.
std::string join_lines(const std::vector<std::string>& lines, std::string_view newline,
                       bool final) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += newline;
    out += lines[i];
  }
  if (final) out += newline;
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) unicode::append_lower(out, unicode::decode_next(text, pos));
  return out;
}

bool is_section_heading(std::string_view line) {
  const std::string_view t = trim_start_whitespace(line);
  return t.starts_with("## ") && lower(trim_whitespace(t.substr(3))) == "known blockers";
}

// Headings of level 3 and deeper do not match either prefix, so they stay part of the section's
// body.
bool ends_body(std::string_view line) {
  const std::string_view t = trim_start_whitespace(line);
  return t.starts_with("## ") || t.starts_with("# ");
}

struct Section {
  std::size_t heading;
  std::size_t end;  // exclusive
};

std::optional<Section> find_section(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_section_heading(lines[i])) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !ends_body(lines[end])) ++end;
    return Section{i, end};
  }
  return std::nullopt;
}

std::string newline_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string block_of(std::string_view line, std::string_view newline) {
  std::string block(kHeading);
  block += newline;
  block += line;
  block += newline;
  return block;
}

}  // namespace

// Runs of whitespace become one space, then leading spaces, "#", "*" and "-" go, so that the text
// cannot bring its own list or heading mark: "- ##  waits  for API" becomes "waits for API". Marks
// further in are kept.
Result<std::string> clean_blocker_text(std::string_view text) {
  std::string plain;
  push_without_control_chars(text, plain);
  std::string joined;
  for (std::string_view word : split_whitespace(plain)) {
    if (word.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::size_t skip = 0;
  while (skip < joined.size() && (joined[skip] == ' ' || joined[skip] == '#' ||
                                  joined[skip] == '*' || joined[skip] == '-')) {
    ++skip;
  }
  std::string cleaned = joined.substr(skip);
  if (cleaned.empty()) return Error{"empty_line"};
  // The limit counts characters, not bytes. Trimming after the cut avoids a space before the "…",
  // which comes on top of the 300.
  if (unicode::char_count(cleaned) > 300) {
    cleaned = std::string(trim_end_whitespace(take_chars(cleaned, 300))) + "…";
  }
  return cleaned;
}

Result<BlockerAppend> append_blocker_line(std::string_view text, std::string_view line) {
  const std::string newline = newline_of(text);
  std::vector<std::string> lines = owned_lines(text);
  BlockerAppend out;
  if (std::optional<Section> section = find_section(lines)) {
    const std::size_t first = section->heading + 1;
    for (std::size_t i = first; i < section->end; ++i) {
      // Whitespace at the end of a stored line is ignored, but case and everything else must agree
      // for it to count as a duplicate.
      if (trim_end_whitespace(lines[i]) == line) return Error{"line_exists"};
    }
    // Steps back over blank lines so the new line joins the list and the gap before the next
    // heading stays. With heading 0, "- a" at 1, a blank at 2 and "## Next" at 3, `pos` goes from
    // 3 to 2. It stops just below the heading.
    std::size_t pos = section->end;
    while (pos > first && is_blank(lines[pos - 1])) --pos;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos), std::string(line));
    out.text = join_lines(lines, newline, text.empty() || text.ends_with('\n'));
    return out;
  }
  out.created = true;
  if (text.empty()) {
    out.text = block_of(line, newline);
    return out;
  }
  out.text = std::string(text);
  if (!text.ends_with('\n')) {
    out.text += newline;
    // Recorded because the undo must know whether the newline ending the old text was there before
    // or came from here.
    out.newline_added = true;
  }
  out.text += newline;
  out.text += block_of(line, newline);
  return out;
}

Result<std::string> remove_blocker_line(std::string_view text, const BlockerReceipt& receipt) {
  const std::string newline = newline_of(text);
  const std::string block = block_of(receipt.line, newline);
  // The block still ends the file, so the addition is cut off as bytes. For "x" with "- a" added,
  // the text is 25 bytes and the block 22: the cut goes from 3 to 2 for the separating line and to
  // 1 for the added newline, leaving "x".
  if (receipt.created && text.ends_with(block)) {
    if (text.size() == block.size()) return std::string();
    std::size_t cut = text.size() - block.size();
    if (text.substr(0, cut).ends_with(newline)) {
      cut -= newline.size();
      if (receipt.newline_added && text.substr(0, cut).ends_with(newline)) cut -= newline.size();
    }
    return std::string(text.substr(0, cut));
  }
  std::vector<std::string> lines = owned_lines(text);
  std::optional<Section> section = find_section(lines);
  if (!section) return Error{"section_gone"};
  const std::size_t first = section->heading + 1;
  std::optional<std::size_t> found;
  // Searches upwards because the line was added at the bottom of the section; of two equal lines
  // the lower one goes.
  for (std::size_t i = section->end; i > first; --i) {
    if (trim_end_whitespace(lines[i - 1]) == receipt.line) {
      found = i - 1;
      break;
    }
  }
  if (!found) return Error{"line_changed"};
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*found));
  std::size_t end = section->end - 1;
  if (receipt.created) {
    // A section this receipt created is removed only if nothing but blank lines is left in it;
    // blockers added since then keep the heading.
    bool all_blank = true;
    for (std::size_t i = first; i < end; ++i) all_blank = all_blank && is_blank(lines[i]);
    if (all_blank) {
      // Has to be worked out before the erase changes the line count. The blank line above the
      // heading goes only when the section ended the file; otherwise it still separates the text
      // above from the heading that follows.
      const bool ran_to_end = end == lines.size();
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(section->heading),
                  lines.begin() + static_cast<std::ptrdiff_t>(end));
      if (section->heading > 0 && ran_to_end && is_blank(lines[section->heading - 1])) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(section->heading - 1));
      }
    }
  }
  return join_lines(lines, newline, !text.empty() && text.ends_with('\n'));
}

}  // namespace mvl
