/*
 * Turns the text of a task board into columns and tasks, and edits that text line by line. Parser
 * and edits share one line splitter and the same checkbox test, so a task's index within its
 * parsed column counts the same kind of lines as an edit does. A lookup reads parsed columns and
 * gives a TaskMove, whose values are the arguments of move_task_line; it must be applied to the
 * text those columns came from, or its indices may point elsewhere. An edit splits the text, finds
 * the column's section, changes the list and joins it again. No state is kept between calls.
 */
#include "workspace/tasks.h"

#include "workspace/convention.h"
#include "workspace/workspace_walk.h"

#include "core/file_read.h"
#include "core/limits.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"

#include <algorithm>

namespace mvl {

using unicode::to_lower;

namespace {

// The text without its leading characters that are neither alphabetic nor
// numeric.
std::string_view skip_non_alphanumeric(std::string_view text) {
  // Walks whole code points, not bytes, so the cut never falls inside a multi-byte character. A
  // title made of symbols alone gives an empty view.
  const unicode::CodePoints chars(text);
  for (auto it = chars.begin(); it != chars.end(); ++it) {
    if (unicode::is_alphanumeric(*it)) return text.substr(it.offset());
  }
  return {};
}

constexpr std::string_view kHeadingPrefix = "## ";
// The length of "- [ ] " in bytes; cutting this many from a task line leaves its rest.
constexpr std::size_t kCheckboxPrefixBytes = 6;

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, which then compares unequal, so callers need no
  // length check of their own.
  return text.substr(0, prefix.size()) == prefix;
}

// `from` must not be empty: an empty one matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains `from` is not replaced
    // again.
    at += to.size();
  }
}

// The line (without leading white space) is a task line.
bool is_checkbox_line(std::string_view stripped) {
  return stripped.size() >= kCheckboxPrefixBytes &&
         (starts_with(stripped, "- [ ] ") || starts_with(stripped, "- [x] ") ||
          starts_with(stripped, "- [X] "));
}

bool is_task_line(std::string_view line) { return is_checkbox_line(trim_start_whitespace(line)); }

// The lower-cased title of a heading line, or none.
std::optional<std::string> heading_key(std::string_view line) {
  const auto stripped = trim_start_whitespace(line);
  if (stripped.size() < kHeadingPrefix.size() || !starts_with(stripped, kHeadingPrefix)) {
    return std::nullopt;
  }
  // A bare "## " is still a heading, with an empty key, and so it ends the section above it.
  return to_lower(trim_whitespace(stripped.substr(kHeadingPrefix.size())));
}

// Brings a caller's column name into the form heading_key gives, which find_column_section
// compares byte for byte.
std::string column_key(std::string_view column) { return to_lower(trim_whitespace(column)); }

// The pieces of a task's rest split at every backtick; odd ones are code spans.
std::vector<std::string_view> backtick_pieces(std::string_view rest) {
  // "a `b` c" gives "a ", "b", " c": plain text sits at even indices and code spans at odd ones,
  // even when a piece is empty. The views point into `rest` and must not outlive it.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto tick = rest.find('`', start);
    if (tick == std::string_view::npos) {
      pieces.push_back(rest.substr(start));
      return pieces;
    }
    pieces.push_back(rest.substr(start, tick - start));
    start = tick + 1;
  }
}

// Reads the undivided rest, so links inside code spans count too. Blank targets are dropped,
// duplicates stay, and "[[a|b]]" is kept whole as "a|b".
std::vector<std::string> wiki_links(std::string_view rest) {
  std::vector<std::string> links;
  std::size_t from = 0;
  for (;;) {
    const auto open = rest.find("[[", from);
    if (open == std::string_view::npos) break;
    const auto close = rest.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    const auto target = trim_whitespace(rest.substr(open + 2, close - open - 2));
    if (!target.empty()) links.emplace_back(target);
    from = close + 2;
  }
  return links;
}

// The rest without code spans, wiki links and arrows, words single-spaced.
std::string task_text(const std::vector<std::string_view>& pieces) {
  std::string plain;
  // Even pieces are joined with nothing between them, so "a`x`b" becomes "ab".
  for (std::size_t i = 0; i < pieces.size(); i += 2) plain += pieces[i];

  std::string unlinked;
  std::size_t from = 0;
  for (;;) {
    const auto open = plain.find("[[", from);
    if (open == std::string::npos) {
      unlinked.append(plain, from, std::string::npos);
      break;
    }
    unlinked.append(plain, from, open - from);
    const auto close = plain.find("]]", open + 2);
    // An unclosed "[[" drops the remainder of the text: "Fix [[chart" gives "Fix".
    if (close == std::string::npos) break;
    from = close + 2;
  }
  // Arrows become a blank rather than nothing, so "a->b" reads "a b"; the word split below then
  // removes surplus blanks.
  replace_all(unlinked, "\u2192", " ");
  replace_all(unlinked, "->", " ");

  std::string text;
  for (const auto word : split_whitespace(unlinked)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// The rest without code spans, words single-spaced; a wiki link after an
// arrow (with the arrow) drops out, every other link stays as written.
std::string shown_text(const std::vector<std::string_view>& pieces) {
  std::string plain;
  for (std::size_t i = 0; i < pieces.size(); i += 2) plain += pieces[i];

  // For "See [[a]] now -> [[b]]" the first pass keeps "See [[a]] now ", finds "[[" behind the
  // arrow and jumps past "]]"; the next pass finds no arrow and adds the empty remainder. The
  // result is "See [[a]] now", where task_text gives "See now".
  std::string kept;
  std::size_t from = 0;
  for (;;) {
    std::size_t arrow = std::string::npos;
    std::size_t width = 0;
    // Takes whichever arrow form comes first. Its width is kept because the two differ in bytes:
    // three for the sign, two for "->".
    for (const std::string_view mark : {std::string_view("\u2192"), std::string_view("->")}) {
      const auto at = plain.find(mark, from);
      if (at != std::string::npos && (arrow == std::string::npos || at < arrow)) {
        arrow = at;
        width = mark.size();
      }
    }
    if (arrow == std::string::npos) {
      kept.append(plain, from, std::string::npos);
      break;
    }
    kept.append(plain, from, arrow - from);
    auto after = arrow + width;
    while (after < plain.size() && (plain[after] == ' ' || plain[after] == '\t')) ++after;
    // With an arrow at the very end `after` equals the size, which compare still accepts; the
    // comparison then fails and the arrow becomes a blank.
    if (plain.compare(after, 2, "[[") == 0) {
      const auto close = plain.find("]]", after + 2);
      if (close == std::string::npos) break;
      from = close + 2;
    } else {
      kept += ' ';
      // Resumes right behind the arrow, not behind the blanks, so a second arrow that follows is
      // examined in its turn.
      from = arrow + width;
    }
  }

  std::string text;
  for (const auto word : split_whitespace(kept)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// "Send report `@editor` `#q3` -> [[deliverables/report]]" gives assignee "editor", tag "q3", link
// "deliverables/report" and both `text` and `shown` as "Send report".
TaskItem parse_task_item(std::string_view rest, bool done) {
  const auto pieces = backtick_pieces(rest);
  TaskItem item;
  item.done = done;
  item.assignee = code_span_value(rest, "@");
  item.priority = code_span_value(rest, "!!");
  item.due = code_span_value(rest, "due:");
  // Tags need their own loop because code_span_value stops at the first match, while a task may
  // carry several tags.
  for (std::size_t i = 1; i < pieces.size(); i += 2) {
    if (!pieces[i].empty() && pieces[i].front() == '#') {
      item.tags.emplace_back(trim_whitespace(pieces[i].substr(1)));
    }
  }
  item.links = wiki_links(rest);
  item.text = task_text(pieces);
  item.shown = shown_text(pieces);
  return item;
}

// Index of task line number `ordinal` in [begin, end), or none.
std::optional<std::size_t> nth_task_line(const std::vector<TextLine>& lines, std::size_t begin,
                                         std::size_t end, std::size_t ordinal) {
  // `ordinal` counts from 0 and passes over notes and blank lines, as the parser does, so it
  // matches an index into TaskColumn::tasks.
  std::size_t seen = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_task_line(lines[i].content)) continue;
    if (seen == ordinal) return i;
    ++seen;
  }
  return std::nullopt;
}

// Just after the section's last non-blank line; right after the heading
// when the section holds only blank lines.
std::size_t after_last_non_blank(const std::vector<TextLine>& lines, const ColumnSection& section) {
  // With the heading at 4, tasks at 5 and 6, a blank line at 7 and the next heading at 8, the
  // answer is 7: the blank line stays between the new task and the next column.
  std::size_t at = section.heading + 1;
  for (std::size_t i = section.heading + 1; i < section.end; ++i) {
    if (!trim_whitespace(lines[i].content).empty()) at = i + 1;
  }
  return at;
}

// Picks the task for an undo: the remembered index when it still holds the
// text, else the last task of the column with that text.
Result<std::size_t> remembered_task(const TaskColumn& column, std::string_view text,
                                    std::size_t index) {
  const auto gone = Error{"task_gone: " + std::string(text)};
  if (column.tasks.empty()) return gone;
  // The index is tried first because several tasks may share a text, and the text alone could not
  // tell them apart.
  if (index < column.tasks.size() && column.tasks[index].text == text) return index;
  // The decrement sits in the condition so that the unsigned index can reach 0 without wrapping
  // round.
  for (std::size_t i = column.tasks.size(); i-- > 0;) {
    if (column.tasks[i].text == text) return i;
  }
  return gone;
}

// Titles are compared exactly, case included, unlike in the edits. The pointer refers into
// `columns` and lives no longer than that vector.
const TaskColumn* first_column_titled(const std::vector<TaskColumn>& columns,
                                      std::string_view title) {
  for (const auto& column : columns) {
    if (column.title == title) return &column;
  }
  return nullptr;
}

}  // namespace

// --- parsing ---------------------------------------------------------------

std::vector<TaskColumn> parse_tasks(std::string_view text) {
  std::vector<TaskColumn> columns;
  for (const auto& line : split_text_lines(text)) {
    const auto stripped = trim_start_whitespace(line.content);
    // Three bytes is the shortest line that matters, a heading with an empty title.
    if (stripped.size() < 3) continue;
    if (starts_with(stripped, kHeadingPrefix)) {
      columns.push_back(
          TaskColumn{std::string(trim_whitespace(stripped.substr(kHeadingPrefix.size()))), {}});
      continue;
    }
    // The test for no columns also protects the back() below.
    if (!is_checkbox_line(stripped) || columns.empty()) continue;
    // is_checkbox_line lets through a blank, "x" or "X" at this byte. The box alone decides,
    // whatever the column is called.
    const bool done = stripped[3] != ' ';
    columns.back().tasks.push_back(parse_task_item(stripped.substr(kCheckboxPrefixBytes), done));
  }
  return columns;
}

std::optional<std::string> code_span_value(std::string_view rest, std::string_view prefix) {
  const auto pieces = backtick_pieces(rest);
  for (std::size_t i = 1; i < pieces.size(); i += 2) {
    // The prefix must be the span's first bytes: "`due: Friday`" gives "Friday", "` due: Friday`"
    // does not match. A span that holds the prefix alone gives an empty string, not none.
    if (starts_with(pieces[i], prefix))
      return std::string(trim_whitespace(pieces[i].substr(prefix.size())));
  }
  return std::nullopt;
}

bool is_done_column(std::string_view title) {
  const auto key = to_lower(skip_non_alphanumeric(trim_whitespace(title)));
  // The whole remaining title must match, so "Done this week" is not a done column.
  return key == "done" || key == "gotowe" || key == "zrobione" || key == "completed" ||
         key == "zakończone";
}

std::string task_words(std::string_view shown) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto open = shown.find("[[", from);
    // When there is no "[[", `close` takes over npos, so the one test below covers both a missing
    // start and a missing end.
    const auto close = open == std::string_view::npos ? open : shown.find("]]", open + 2);
    if (close == std::string_view::npos) {
      out.append(shown.substr(from));
      return out;
    }
    out.append(shown.substr(from, open - from));
    std::string_view inner = shown.substr(open + 2, close - open - 2);
    // "Fix [[deliverables/report|the chart]] now" becomes "Fix the chart now"; the label starts
    // after the first bar.
    if (const auto bar = inner.find('|'); bar != std::string_view::npos)
      inner = inner.substr(bar + 1);
    out.append(trim_whitespace(inner));
    from = close + 2;
  }
}

// --- lines -----------------------------------------------------------------

std::vector<TextLine> split_text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t start = 0;
  // A final LF adds no empty line: "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(TextLine{std::string(text.substr(start)), {}});
      break;
    }
    // The check against `start` keeps an empty first line from reading before the text.
    const bool crlf = lf > start && text[lf - 1] == '\r';
    const auto content_end = crlf ? lf - 1 : lf;
    lines.push_back(
        TextLine{std::string(text.substr(start, content_end - start)), crlf ? "\r\n" : "\n"});
    start = lf + 1;
  }
  return lines;
}

std::optional<ColumnSection> find_column_section(const std::vector<TextLine>& lines,
                                                 std::string_view title) {
  std::optional<std::size_t> heading;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto key = heading_key(lines[i].content);
    if (!key) continue;
    // Comes before the title comparison, so a second heading with the same title ends the section
    // instead of replacing it. With duplicate titles the first column is the one found.
    if (heading) return ColumnSection{*heading, i};
    if (*key == title) heading = i;
  }
  if (heading) return ColumnSection{*heading, lines.size()};
  return std::nullopt;
}

std::string join_lines_keep_final_newline(const std::vector<TextLine>& lines,
                                          std::string_view old_text) {
  // Taken from the old text because the last line may have been removed, moved or newly inserted,
  // so its own `eol` tells nothing.
  const bool final_line_end = !old_text.empty() && old_text.back() == '\n';
  std::string out;
  out.reserve(old_text.size() + 128);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].content;
    const bool last = i + 1 == lines.size();
    if (last && !final_line_end) break;
    out += '\n';
  }
  return out;
}

// --- edits -----------------------------------------------------------------

std::optional<std::string> insert_task_line(std::string_view text, std::string_view column,
                                            std::string_view line) {
  auto lines = split_text_lines(text);
  const auto section = find_column_section(lines, column_key(column));
  if (!section) return std::nullopt;
  const auto at = after_last_non_blank(lines, *section);
  // A control character or line separator in the line would break the
  // board's lines: it becomes a space.
  std::string one_line;
  push_without_control_chars(line, one_line);
  // The empty line end is harmless: joining writes LF and does not read `eol`.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), TextLine{std::move(one_line), {}});
  return join_lines_keep_final_newline(lines, text);
}

std::optional<std::string> move_task_line(std::string_view text, std::string_view from_column,
                                          std::size_t from_index, std::string_view to_column,
                                          std::size_t to_index) {
  const auto from_key = column_key(from_column);
  const auto to_key = column_key(to_column);
  if (from_key == to_key && from_index == to_index) return std::string(text);

  auto lines = split_text_lines(text);
  const auto source = find_column_section(lines, from_key);
  if (!source) return std::nullopt;
  const auto task = nth_task_line(lines, source->heading + 1, source->end, from_index);
  if (!task) return std::nullopt;

  TextLine moved = std::move(lines[*task]);
  // `stripped` is a view into moved.content. It stays valid below because the new string is built
  // in full before it is assigned.
  const auto stripped = trim_start_whitespace(moved.content);
  const auto indent = moved.content.size() - stripped.size();
  const char mark = is_done_column(to_column) ? 'x' : ' ';
  moved.content = moved.content.substr(0, indent) + "- [" + mark + "] " +
                  std::string(stripped.substr(kCheckboxPrefixBytes));
  // Removal comes before the target lookup, since it shifts the later lines. With tasks A, B, C in
  // one column, moving 0 to 1 gives B, A, C; moving 0 to 2 finds no task 2 in B, C and gives B, C,
  // A.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*task));

  const auto target = find_column_section(lines, to_key);
  // The removal was made on a local list, so answering none here leaves the caller's text as it
  // was.
  if (!target) return std::nullopt;
  const auto before = nth_task_line(lines, target->heading + 1, target->end, to_index);
  const auto at = before ? *before : after_last_non_blank(lines, *target);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  return join_lines_keep_final_newline(lines, text);
}

std::optional<std::string> remove_task_line(std::string_view text, std::string_view column,
                                            std::string_view line) {
  auto lines = split_text_lines(text);
  const auto section = find_column_section(lines, column_key(column));
  if (!section) return std::nullopt;
  // The line must be given as insert_task_line stored it, with control characters already turned
  // into spaces, or it will not match.
  const auto wanted = trim_end_whitespace(line);
  // Runs from the bottom up and stops before the heading. Inserted tasks land at the bottom, so
  // among equal lines the lowest goes first.
  for (std::size_t i = section->end; i-- > section->heading + 1;) {
    if (trim_end_whitespace(lines[i].content) != wanted) continue;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    return join_lines_keep_final_newline(lines, text);
  }
  return std::nullopt;
}

// --- lookups ---------------------------------------------------------------

Result<TaskMove> find_task_by_text(const std::vector<TaskColumn>& columns, std::string_view text) {
  const auto done = std::find_if(columns.begin(), columns.end(),
                                 [](const TaskColumn& c) { return is_done_column(c.title); });
  if (done == columns.end()) return Error{"no_done_column"};

  const std::string wanted(trim_whitespace(text));
  std::optional<TaskMove> found;
  for (const auto& column : columns) {
    // Skips all done columns, not just the target, so a finished task with the same text does not
    // make the match ambiguous.
    if (is_done_column(column.title)) continue;
    for (std::size_t i = 0; i < column.tasks.size(); ++i) {
      if (column.tasks[i].text != wanted) continue;
      // The scan goes on after a first match just to detect a second; guessing between two could
      // tick the wrong task.
      if (found) return Error{"task_ambiguous: " + wanted};
      // The done column's task count is one past its last index, so move_task_line places the task
      // after the section's last non-blank line.
      found = TaskMove{column.title, i, done->title, done->tasks.size()};
    }
  }
  if (!found) return Error{"task_missing: " + wanted};
  return *found;
}

Result<TaskMove> locate_suggested_task(const std::vector<TaskColumn>& columns,
                                       std::string_view text, const TaskSlot& done,
                                       const TaskSlot& back) {
  const std::string wanted(trim_whitespace(text));
  const auto source = std::find_if(columns.begin(), columns.end(), [&](const TaskColumn& c) {
    // The title must still match exactly and still name a done column, otherwise the undo is
    // refused.
    return c.title == done.column && is_done_column(c.title);
  });
  if (source == columns.end()) return Error{"column_missing: " + done.column};
  MVL_ASSIGN_OR_RETURN(auto index, remembered_task(*source, wanted, done.index));

  // An undo should not land in a done column, where the task would be ticked again, so a
  // remembered column that is gone or counts as done is replaced by the first open one.
  auto target = std::find_if(columns.begin(), columns.end(), [&](const TaskColumn& c) {
    return c.title == back.column && !is_done_column(c.title);
  });
  if (target == columns.end()) {
    target = std::find_if(columns.begin(), columns.end(),
                          [](const TaskColumn& c) { return !is_done_column(c.title); });
  }
  if (target == columns.end()) return Error{"no_open_column", ErrorCode::no_open_column};
  // The column may have become shorter since; the index is limited to its task count, which means
  // the end.
  return TaskMove{source->title, index, target->title, std::min(back.index, target->tasks.size())};
}

// Unlike locate_suggested_task this accepts done and open columns alike and has no substitute: a
// missing column on either side is an error.
Result<TaskMove> locate_moved_task(const std::vector<TaskColumn>& columns, std::string_view text,
                                   const TaskSlot& landed, const TaskSlot& back) {
  const std::string wanted(trim_whitespace(text));
  const auto* source = first_column_titled(columns, landed.column);
  if (source == nullptr) return Error{"column_missing: " + landed.column};
  MVL_ASSIGN_OR_RETURN(auto index, remembered_task(*source, wanted, landed.index));
  const auto* target = first_column_titled(columns, back.column);
  if (target == nullptr) return Error{"column_missing: " + back.column};
  return TaskMove{source->title, index, target->title, std::min(back.index, target->tasks.size())};
}

// --- the workspace ---------------------------------------------------------

void collect_all_tasks(const std::filesystem::path& folder, std::vector<ProjectTasks>& out) {
  walk_workspace_files(
      folder, ArchivedProjects::skip, [](std::string_view name) { return name == "TASKS.md"; },
      [&out, &folder](const std::filesystem::path& path, const std::string&) {
        auto content = files::read_text(folder, path, kMaxTaskBoardBytes);
        // Names and paths are turned into valid UTF-8 text for the record, so a replaced byte can
        // make `path` differ from the name on disk.
        ProjectTasks board{unicode::lossy_utf8(path.parent_path().filename().native()),
                           unicode::lossy_utf8(path.native()), TaskBoard{}, std::string()};
        if (content) {
          board.tasks.columns = parse_tasks(*content);
        } else {
          // A failed read still adds an entry and the walk goes on, so one unreadable board does
          // not hide the others.
          board.error = content.error();
        }
        out.push_back(std::move(board));
      });
}

}  // namespace mvl
