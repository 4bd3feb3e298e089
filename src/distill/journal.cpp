/*
 * Edits the journal as plain text: it builds a fresh one, places a new entry between the header
 * block and the older entries, and takes an entry out again. Insertion measures the header line by
 * line, then rebuilds the text around that split. Removal compares a hash first, so an unchanged
 * journal is answered with its earlier text, and the entry is searched for only when the text
 * differs. Nothing is kept between calls.
 */
#include "distill/journal.h"

#include "core/hash.h"
#include "core/text.h"

namespace mvl {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Length of the header block: the leading lines that are blank, headings,
// quotes or parts of HTML comments.
std::size_t header_length(std::string_view journal) {
  // A comment may span lines, so while this is set the lines inside count as header whatever they
  // hold, even the template's "---" and "###". A comment that never closes takes the rest of the
  // text, and a new entry then lands at the end.
  bool in_comment = false;
  std::size_t pos = 0;
  while (pos < journal.size()) {
    std::size_t end = journal.find('\n', pos);
    end = end == std::string_view::npos ? journal.size() : end + 1;
    const std::string_view t = trim_ascii_whitespace(journal.substr(pos, end - pos));
    if (in_comment) {
      in_comment = t.find("-->") == std::string_view::npos;
    } else if (t.empty() || t.front() == '>' || (t.front() == '#' && !starts_with(t, "##"))) {
      // Blank lines, quotes and the title. A deeper heading opens an entry
      // (digest entries start with "## "), so the header ends there.
    } else if (starts_with(t, "<!--")) {
      in_comment = t.find("-->") == std::string_view::npos;
    } else {
      break;
    }
    pos = end;
  }
  return pos;
}

}  // namespace

// Returns the whole new text, not an offset. In "# J\n\nold\n" the header is 5 bytes long, so
// inserting "new" gives "# J\n\nnew\n\nold\n".
std::string journal_insert_offset(std::string_view journal, std::string_view entry) {
  const std::size_t split = header_length(journal);
  std::string_view head = journal.substr(0, split);
  std::string_view rest = journal.substr(split);
  while (!head.empty() && head.back() == '\n') head.remove_suffix(1);
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  while (!entry.empty() && is_ascii_space(entry.back())) entry.remove_suffix(1);

  std::string out;
  // The 4 covers the added line feeds: two after the header, one after the entry and one before
  // the older text.
  out.reserve(journal.size() + entry.size() + 4);
  if (!head.empty()) {
    out.append(head);
    out.append("\n\n");
  }
  out.append(entry);
  out.push_back('\n');
  if (!trim_ascii_whitespace(rest).empty()) {
    out.push_back('\n');
    out.append(rest);
  }
  return out;
}

std::string text_hash16(std::string_view text) { return blake3_hex(text).substr(0, 16); }

std::string journal_template(std::string_view workspace_name) {
  const std::string_view lines[] = {
      "# Journal — {{WORKSPACE}}",
      "",
      "> Append-only session log. Newest entry on top. The agent generates a structured entry; the "
      "human approves.",
      "",
      "<!-- Entry template:",
      "---",
      "date: YYYY-MM-DD",
      "topics: [tag1, tag2]",
      "status: completed",
      "---",
      "### Session: title",
      "What we agreed on / accomplished / what comes next.",
      "-->",
  };
  std::string out;
  for (std::string_view line : lines) {
    const std::size_t at = line.find("{{WORKSPACE}}");
    if (at == std::string_view::npos) {
      out.append(line);
    } else {
      out.append(line.substr(0, at));
      out.append(workspace_name);
      // 13 is the length of "{{WORKSPACE}}".
      out.append(line.substr(at + 13));
    }
    out.append("\r\n");
  }
  return out;
}

Result<std::optional<std::string>> remove_journal_entry(const std::optional<std::string>& before,
                                                        std::string_view after_hash,
                                                        const std::optional<std::string>& current,
                                                        std::string_view entry) {
  if (!current) return Error{"journal_gone"};
  if (text_hash16(*current) == after_hash) return before;
  while (!entry.empty() && is_ascii_space(entry.back())) entry.remove_suffix(1);
  // An empty entry would match at every position and move the search below forward by zero, so the
  // loop might never end.
  if (entry.empty()) return Error{"journal_entry_changed"};
  const std::string_view text = *current;
  // Whether what follows an occurrence ends an entry: the end of the text,
  // only line feeds, or line feeds and then the next entry's "---".
  auto ends_entry = [&](std::size_t after) {
    if (after == text.size()) return true;
    if (text[after] != '\n') return false;
    std::size_t p = after;
    while (p < text.size() && text[p] == '\n') ++p;
    return p == text.size() || text.substr(p, 3) == "---";
  };
  for (std::size_t at = text.find(entry); at != std::string_view::npos;
       at = text.find(entry, at + entry.size())) {
    // Only a match at the start of a line counts; the same words further along a line are left
    // alone.
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::size_t after = at + entry.size();
    if (!ends_entry(after)) continue;
    std::size_t cut = 0;
    // Taking "new" out of "# J\n\nnew\n\n---\nx\n" matches at 5 and ends at 8, so two line feeds
    // go with it and "# J\n\n---\nx\n" is left. The empty line that stood before the entry now
    // separates its neighbours.
    if (after < text.size() && text[after] == '\n') {
      cut = after + 1 < text.size() && text[after + 1] == '\n' ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, at));
    out.append(text.substr(after + cut));
    return std::optional<std::string>(std::move(out));
  }
  return Error{"journal_entry_changed"};
}

}  // namespace mvl
