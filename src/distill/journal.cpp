#include "distill/journal.h"

namespace mvl {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Length of the header block: the leading lines that are blank, headings,
// quotes or parts of HTML comments.
std::size_t header_length(std::string_view journal) {
  bool in_comment = false;
  std::size_t pos = 0;
  while (pos < journal.size()) {
    std::size_t end = journal.find('\n', pos);
    end = end == std::string_view::npos ? journal.size() : end + 1;
    const std::string_view t = trim(journal.substr(pos, end - pos));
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

std::string journal_insert_offset(std::string_view journal, std::string_view entry) {
  const std::size_t split = header_length(journal);
  std::string_view head = journal.substr(0, split);
  std::string_view rest = journal.substr(split);
  while (!head.empty() && head.back() == '\n') head.remove_suffix(1);
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  while (!entry.empty() && is_space(entry.back())) entry.remove_suffix(1);

  std::string out;
  out.reserve(journal.size() + entry.size() + 4);
  if (!head.empty()) {
    out.append(head);
    out.append("\n\n");
  }
  out.append(entry);
  out.push_back('\n');
  if (!trim(rest).empty()) {
    out.push_back('\n');
    out.append(rest);
  }
  return out;
}

}  // namespace mvl
