/*
 * Checks the Markdown task board: parsing it, editing its text, finding where a task should move,
 * its JSON forms, and collecting boards across a workspace. The parts meet in the undo test:
 * parse_tasks gives columns, a lookup turns a task's text into a TaskMove of titles and indexes,
 * move_task_line applies that to the raw text, and the result is parsed again. Edits return text
 * with LF line ends whatever came in, so expected results pass through lf_only. The shared board
 * kBoard is tried in four layouts of line ends.
 */
#include "workspace/tasks.h"

#include "core/json.h"
#include "core/limits.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mvl {
namespace {

// Expects text with LF alone; a CR already present would end up doubled.
std::string crlf(std::string_view lf) {
  std::string out;
  for (const char ch : lf) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// A text with every CR before an LF dropped: what an edit writes.
std::string lf_only(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks one byte ahead, so a CR with no LF after it is kept: "a\r" stays as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The four line-end layouts every edit must handle.
std::vector<std::string> layouts(const std::string& lf) {
  // Drops all line ends at the end, not just one. kBoard closes with an empty line, so this layout
  // ends right at "## Later".
  std::string no_final = lf;
  while (!no_final.empty() && no_final.back() == '\n') no_final.pop_back();
  return {lf, crlf(lf), no_final, crlf(no_final)};
}

// Sets shown equal to text, which holds only for tasks without links. The other fields keep their
// defaults, so comparing with a parsed task also proves that nothing else was filled in.
TaskItem item(std::string text, bool done = false) {
  TaskItem t;
  t.text = std::move(text);
  t.shown = t.text;
  t.done = done;
  return t;
}

// --- parsing ---------------------------------------------------------------

TEST(ParseTasksTest, ColumnsAndTaskLines) {
  // A heading needs exactly two hashes and a space, so "##Done" and "### Done" neither open a
  // column nor close the current one, and the tasks after them still belong to "Done". The task
  // above the first heading belongs to no column and is dropped.
  const std::string text =
      "- [ ] orphan above every heading\n"
      "# Board\n"
      "## Done\n"
      "##Done\n"
      "### Done\n"
      "- [ ] a\n"
      "  - [x] indented\n"
      "- [X] upper\n"
      "- [ ]no space\n"
      "- [ ]\n"
      "* [ ] asterisk\n"
      "- item\n"
      "- [ ] \n"
      "  ##  Spaced title  \n"
      "\t- [ ] tabbed\n";
  const auto columns = parse_tasks(text);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].title, "Done");
  // "- [ ] " with its final space is a task with empty text, while "- [ ]" without it is no task
  // at all. Either case of x ticks the box, and indentation does not matter.
  EXPECT_EQ(columns[0].tasks, (std::vector<TaskItem>{item("a"), item("indented", true),
                                                     item("upper", true), item("")}));
  EXPECT_EQ(columns[1].title, "Spaced title");
  EXPECT_EQ(columns[1].tasks, std::vector<TaskItem>{item("tabbed")});

  EXPECT_EQ(parse_tasks(crlf(text)), columns);
  EXPECT_TRUE(parse_tasks("no headings\n- [ ] x\n").empty());
  EXPECT_TRUE(parse_tasks("").empty());
}

TEST(ParseTasksTest, AttributesLinksAndText) {
  // Wraps one task in a board of its own and returns the parsed item. ASSERT macros cannot be used
  // in a function that returns a value, so at() guards the access by throwing.
  const auto one = [](const std::string& rest) {
    const auto columns = parse_tasks("## C\n- [ ] " + rest + "\n");
    EXPECT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns.at(0).tasks.size(), 1u);
    return columns.at(0).tasks.at(0);
  };

  // Attributes, arrow and link all leave the text, so just "Ship" remains of the line.
  const auto full = parse_tasks(
      "## Done\n- [X] Ship `@ann` `!!high` `due:2025-03-01` `#ops` `#q1` \u2192 [[release "
      "plan]]\n");
  TaskItem want;
  want.done = true;
  want.text = "Ship";
  want.shown = "Ship";
  want.assignee = "ann";
  want.priority = "high";
  want.due = "2025-03-01";
  want.tags = {"ops", "q1"};
  want.links = {"release plan"};
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].tasks, std::vector<TaskItem>{want});

  struct Case {
    // In the table {} stands for an absent attribute and "" for one that is present but empty, as
    // "!!" with nothing after it gives an empty priority.
    std::string name, rest, text;
    std::optional<std::string> assignee, priority, due;
    std::vector<std::string> tags, links;
  };
  // Text between backticks is a span, and spans leave the text whether or not they mean anything:
  // "Due:" with a capital fills no field, yet it is gone. With an odd number of backticks the tail
  // counts as a span: "a `b` c `@bob" splits into "a", "b", "c" and "@bob", which gives the text
  // "a c" and the assignee "bob". A link is collected even from inside a span.
  const std::vector<Case> cases = {
      {"at sign without backticks", "Call @ann today", "Call @ann today", {}, {}, {}, {}, {}},
      {"prefix is case-sensitive", "Pay `Due: 2025-01-01`", "Pay", {}, {}, {}, {}, {}},
      {"odd backticks: the tail is a code span", "a `b` c `@bob", "a c", "bob", {}, {}, {}, {}},
      {"link inside a code span", "x `see [[doc]]` y", "x y", {}, {}, {}, {}, {"doc"}},
      {"unclosed link", "word [[ more words", "word", {}, {}, {}, {}, {}},
      {"first match wins, value trimmed", "t `@ ann ` `@bob` `!!`", "t", "ann", "", {}, {}, {}},
      {"tags: repeats stay, lone hash is empty, space before hash is none",
       "t `#a` `#a` `#` `# b ` ` #c`",
       "t",
       {},
       {},
       {},
       {"a", "a", "", "b"},
       {}},
      {"arrows and blanks", "a -> b  \u2192\tc", "a b c", {}, {}, {}, {}, {}},
      {"links: empty and trimmed",
       "see [[ ]] and [[ x ]][[y]]",
       "see and",
       {},
       {},
       {},
       {},
       {"x", "y"}},
      {"empty code span", "a `` b", "a b", {}, {}, {}, {}, {}},
  };
  // The shown text keeps a link inside the sentence and drops one after an
  // arrow, the task's attachment.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"fix the chart in [[deliverables/report]] `@ann`",
       "fix the chart in [[deliverables/report]]"},
      {"Draft the offer `!!high` \u2192 [[deliverables/offer]]", "Draft the offer"},
      {"see [[a|the plan]] -> [[b]] then -> c", "see [[a|the plan]] then c"},
      {"x `see [[doc]]` y", "x y"},
      {"cut \u2192 [[open", "cut"},
  };
  // In the third pair "-> [[b]]" goes as a whole, while the arrow before "c" goes alone and leaves
  // the word. A link inside a code span goes with its span.
  for (const auto& [rest, want_shown] : shown) EXPECT_EQ(one(rest).shown, want_shown) << rest;
  // In plain words each link reads as its label.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"fix the chart in [[deliverables/report]]", "fix the chart in deliverables/report"},
      {"see [[a| the plan ]] then c", "see the plan then c"},
      {"open [[end", "open [[end"},
      {"no link", "no link"},
  };
  // The label after the bar is used and trimmed, or the target when there is no bar. An unclosed
  // "[[" stays as written here, although parsing a task drops it.
  for (const auto& [in, plain] : words) EXPECT_EQ(task_words(in), plain) << in;
  for (const auto& c : cases) {
    const auto t = one(c.rest);
    EXPECT_EQ(t.text, c.text) << c.name;
    EXPECT_EQ(t.assignee, c.assignee) << c.name;
    EXPECT_EQ(t.priority, c.priority) << c.name;
    EXPECT_EQ(t.due, c.due) << c.name;
    EXPECT_EQ(t.tags, c.tags) << c.name;
    EXPECT_EQ(t.links, c.links) << c.name;
  }
}

TEST(ParseTasksTest, CodeSpanValue) {
  // Gives the rest of the first span that starts with the prefix. A span holding the prefix alone
  // gives an empty value, while a prefix outside any span gives none. An unclosed span reaches to
  // the end of the text.
  EXPECT_EQ(code_span_value("x `due: 1` `due:2`", "due:"), "1");
  EXPECT_EQ(code_span_value("x `due:`", "due:"), "");
  EXPECT_EQ(code_span_value("due:1 `x`", "due:"), std::nullopt);
  EXPECT_EQ(code_span_value("x `a` `@me", "@"), "me");
}

TEST(DoneColumnTest, Titles) {
  // Symbols and spaces before the word are passed over and case is ignored, for Polish letters
  // too.
  for (const std::string title :
       {"Done", "DONE", "Zakończone", "ZAKOŃCZONE", "\u2705 Done", "  gotowe ", "Zrobione",
        "Completed", "** done", "\u2714\uFE0F Completed"}) {
    EXPECT_TRUE(is_done_column(title)) << title;
  }
  // The rest of the title must be the done word and nothing more, so anything after it, even "!"
  // or a check mark, makes the column an open one.
  for (const std::string title :
       {"Completed tasks", "Done \u2705", "Done!", "To do", "", "Review", "Not done"}) {
    EXPECT_FALSE(is_done_column(title)) << title;
  }
}

// --- edits -----------------------------------------------------------------

const std::string kBoard =
    "# Board\n"
    "\n"
    "## To do\n"
    "Some note\n"
    "- [ ] First\n"
    "  - [ ] Second `@ann` [[plan]]\n"
    "\n"
    "## Done\n"
    "- [x] Old\n"
    "\n"
    "## Later\n"
    "\n";

TEST(TaskEditTest, MoveIntoDoneAndBackRestoresEveryByte) {
  for (const auto& text : layouts(kBoard)) {
    // Takes the second, indented task. Its indentation, assignee and link travel with the line,
    // and just the box changes.
    const auto moved = move_task_line(text, "To do", 1, "Done", 0);
    ASSERT_TRUE(moved.has_value());
    EXPECT_NE(moved->find("## Done\n  - [x] Second `@ann` [[plan]]\n- [x] Old"), std::string::npos)
        << *moved;
    EXPECT_NE(moved->find("- [ ] First\n\n## Done"), std::string::npos);
    EXPECT_EQ(moved->find('\r'), std::string::npos);  // CR LF boards come back with LF
    // The size holds because ticking swaps one byte, a space for an "x", and the number of line
    // ends stays the same.
    EXPECT_EQ(moved->size(), lf_only(text).size());

    // The reverse move swaps the two column and index pairs, which is how an undo is made.
    const auto back = move_task_line(*moved, "Done", 0, "To do", 1);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, lf_only(text));
  }
}

TEST(TaskEditTest, MoveRules) {
  struct Case {
    std::string name, from;
    std::size_t from_index;
    std::string to;
    std::size_t to_index;
    std::optional<std::string> want;
  };
  const std::string b = kBoard;
  // Column names are compared without case and outer spaces. The target index counts after the
  // line is taken out: moving "First" from 0 to 1 leaves "Second" at 0, so "First" lands behind
  // it. An index past the end means the end, and blank lines that close a section stay below the
  // new line. When source and target are the same, the text comes back before the column is looked
  // up, so a missing one goes unnoticed.
  const std::vector<Case> cases = {
      {"past the end goes after the last non-blank line", "To do", 0, "done", 9,
       "# Board\n\n## To do\nSome note\n  - [ ] Second `@ann` [[plan]]\n\n## Done\n- [x] Old\n"
       "- [x] First\n\n## Later\n\n"},
      {"into an empty section goes right under the heading", "Done", 0, "Later", 0,
       "# Board\n\n## To do\nSome note\n- [ ] First\n  - [ ] Second `@ann` [[plan]]\n\n## Done\n"
       "\n## Later\n- [ ] Old\n\n"},
      {"within one column, the index counts after the removal", "To do", 0, "to do", 1,
       "# Board\n\n## To do\nSome note\n  - [ ] Second `@ann` [[plan]]\n- [ ] First\n\n## Done\n"
       "- [x] Old\n\n## Later\n\n"},
      {"within a done column the box stays ticked", "Done", 0, "Done", 1, b},
      {"same column and index is unchanged even when missing", " NOPE ", 3, "nope", 3, b},
      {"missing source column", "Nope", 0, "Done", 0, std::nullopt},
      {"missing target column", "To do", 0, "Nope", 0, std::nullopt},
      {"missing task", "To do", 2, "Done", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_task_line(b, c.from, c.from_index, c.to, c.to_index), c.want) << c.name;
  }
}

TEST(TaskEditTest, MoveOutOfADoneColumnClearsTheBox) {
  const auto moved = move_task_line("## Done\n- [X] a\n## Open\n", "done", 0, "Open", 0);
  EXPECT_EQ(moved, "## Done\n## Open\n- [ ] a\n");
  // The box follows the target column, not the move: even within an open column a ticked task
  // loses its tick.
  EXPECT_EQ(move_task_line("## Open\n- [x] a\n- [ ] b\n", "Open", 0, "Open", 1),
            "## Open\n- [ ] b\n- [ ] a\n");
}

TEST(TaskEditTest, MoveOfTheLastLineWithoutFinalLineEnd) {
  for (const std::string eol : {"\n", "\r\n"}) {
    // The moved line is the last one and has no line end, so it must gain one where it lands, and
    // the heading left at the end must lose its own.
    const std::string text = "## A" + eol + "- [ ] x" + eol + "## B" + eol + "- [ ] y";
    const auto moved = move_task_line(text, "B", 0, "A", 0);
    EXPECT_EQ(moved, "## A\n- [ ] y\n- [ ] x\n## B");
    ASSERT_TRUE(moved.has_value());
    // Moving it back gives the starting text, still without a final line end.
    EXPECT_EQ(move_task_line(*moved, "A", 0, "B", 0), lf_only(text));
  }
}

TEST(TaskEditTest, InsertPlacesTheLineAndRemoveTakesItBack) {
  struct Case {
    std::string column, line;
    std::string want_lf;
  };
  const std::vector<Case> cases = {
      {" to DO ", "- [ ] New",
       "# Board\n\n## To do\nSome note\n- [ ] First\n  - [ ] Second `@ann` [[plan]]\n- [ ] New\n\n"
       "## Done\n- [x] Old\n\n## Later\n\n"},
      {"Later", "- [ ] New",
       "# Board\n\n## To do\nSome note\n- [ ] First\n  - [ ] Second `@ann` [[plan]]\n\n"
       "## Done\n- [x] Old\n\n## Later\n- [ ] New\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insert_task_line(kBoard, c.column, c.line), c.want_lf) << c.column;
    for (const auto& text : layouts(kBoard)) {
      const auto inserted = insert_task_line(text, c.column, c.line);
      ASSERT_TRUE(inserted.has_value());
      std::string want = c.want_lf;
      // For a layout without a final line end, all line ends at the end of the expected text are
      // cut as well. With "Later" the text then stops right after "- [ ] New".
      if (text.back() != '\n') want.erase(want.find_last_not_of('\n') + 1);
      EXPECT_EQ(*inserted, want);
      // Removing the same line must give back the board as it was before the insert, apart from CR
      // LF becoming LF.
      EXPECT_EQ(remove_task_line(*inserted, c.column, c.line), lf_only(text));
    }
  }
  // An insert does not create a missing column; it gives no result.
  EXPECT_EQ(insert_task_line(kBoard, "Nope", "- [ ] x"), std::nullopt);
  EXPECT_EQ(insert_task_line("", "A", "- [ ] x"), std::nullopt);
}

TEST(TaskEditTest, InsertAtTheEndKeepsTheFinalLineEndAsItWas) {
  // The old last line gains a line end, and the new last line takes over having none.
  EXPECT_EQ(insert_task_line("## A\n- [ ] x", "A", "- [ ] y"), "## A\n- [ ] x\n- [ ] y");
  EXPECT_EQ(insert_task_line("## A\r\n- [ ] x", "A", "- [ ] y"), "## A\n- [ ] x\n- [ ] y");
  EXPECT_EQ(insert_task_line("## A\r\n", "a", "- [ ] y"), "## A\n- [ ] y\n");
  // A board of mixed line ends comes back with LF alone.
  EXPECT_EQ(insert_task_line("## A\r\n- [ ] x\n\r\n## B\r\n", "A", "- [ ] y"),
            "## A\n- [ ] x\n- [ ] y\n\n## B\n");
  EXPECT_EQ(insert_task_line("## A", "A", "- [ ] y"), "## A\n- [ ] y");
}

TEST(TaskEditTest, RemoveMatchesWithinTheSectionFromItsEnd) {
  // The same task stands twice in A, once with spaces after it, and once more in B, so each
  // removal shows which copy was chosen.
  const std::string text = "## A\n- [ ] x\n- [ ] y\n- [ ] x  \n## B\n- [ ] x\n";
  // The search runs upwards from the end of the section and ignores blanks after the text, so the
  // later copy "- [ ] x  " goes. The copy in B is out of reach.
  EXPECT_EQ(remove_task_line(text, "a", "- [ ] x"), "## A\n- [ ] x\n- [ ] y\n## B\n- [ ] x\n");
  EXPECT_EQ(remove_task_line(text, "A", "- [ ] y\t"), "## A\n- [ ] x\n- [ ] x  \n## B\n- [ ] x\n");
  // Blanks in front do count, so an indented line does not match one without indentation.
  EXPECT_EQ(remove_task_line(text, "A", "  - [ ] y"), std::nullopt);
  EXPECT_EQ(remove_task_line(text, "A", "- [ ] z"), std::nullopt);
  EXPECT_EQ(remove_task_line(text, "C", "- [ ] x"), std::nullopt);
  // When the last line goes, the line end before it goes too, so the text still ends without one.
  EXPECT_EQ(remove_task_line("## A\r\n- [ ] x\r\n- [ ] y", "A", "- [ ] y"), "## A\n- [ ] x");
}

TEST(TaskEditTest, SectionsAndJoin) {
  // Content and line end are kept apart, so the original ends are still known after splitting.
  const auto lines = split_text_lines("## A\r\ntext\n## b \n## A\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].content, "## A");
  EXPECT_EQ(lines[0].eol, "\r\n");
  EXPECT_EQ(lines[1].eol, "\n");
  // The heading index is included and the end is not: it is the index of the next heading. With
  // two columns named A, the first is found.
  const auto a = find_column_section(lines, "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->heading, 0u);
  EXPECT_EQ(a->end, 2u);
  const auto b = find_column_section(lines, "b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->end, 3u);
  EXPECT_FALSE(find_column_section(lines, "A").has_value());  // the title is given lower-cased

  // Joining gets the original text as well as the lines. The samples cover texts with and without
  // a final line end, and a lone CR that has to survive.
  for (const std::string text : {"", "\n", "a", "a\r", "a\r\nb\n\r\n", "x\n\ny", "x\r\n\r\ny"}) {
    EXPECT_EQ(join_lines_keep_final_newline(split_text_lines(text), text), lf_only(text)) << text;
  }
}

// --- lookups ---------------------------------------------------------------

std::vector<TaskColumn> board(std::vector<std::pair<std::string, std::vector<std::string>>> cols) {
  std::vector<TaskColumn> out;
  // The tasks are left unticked even under "Done", so the lookups below are shown to go by the
  // column's title and not by the box.
  for (auto& [title, texts] : cols) {
    TaskColumn column{title, {}};
    for (auto& t : texts) column.tasks.push_back(item(t));
    out.push_back(std::move(column));
  }
  return out;
}

// Turns a result into one string, so an unexpected success shows up as "ok" in the comparison.
std::string failure(const Result<TaskMove>& r) { return r.ok() ? "ok" : r.error(); }

TEST(TaskLookupTest, FindTaskByText) {
  const auto columns =
      board({{"To do", {"a", "b"}}, {"Review", {"c"}}, {"Done", {"d", "e"}}, {"Zrobione", {}}});
  const auto found = find_task_by_text(columns, "  b ");
  ASSERT_TRUE(found.ok()) << found.error();
  // The target is the first done column, and index 2 is one past its two tasks, so the task goes
  // to the end. "Zrobione" is a done column as well but comes later.
  EXPECT_EQ(*found, (TaskMove{"To do", 1, "Done", 2}));

  // The same text in two open columns cannot be told apart, so the call refuses instead of picking
  // one. The error carries the trimmed text.
  EXPECT_EQ(
      failure(find_task_by_text(board({{"To do", {"x"}}, {"Review", {"x"}}, {"Done", {}}}), " x ")),
      "task_ambiguous: x");
  // "d" exists, but in a done column, and a task there counts as missing.
  EXPECT_EQ(failure(find_task_by_text(columns, "d")), "task_missing: d");
  EXPECT_EQ(failure(find_task_by_text(columns, "zz")), "task_missing: zz");
  EXPECT_EQ(failure(find_task_by_text(board({{"To do", {"a"}}}), "a")), "no_done_column");
}

TEST(TaskLookupTest, LocateSuggestedTask) {
  const auto columns = board({{"Done", {"x", "y", "x"}}, {"To do", {"a"}}, {"Later", {}}});
  // The first slot says where the ticked task should be now, the second where it should go back
  // to.
  const auto at = [&](TaskSlot done, TaskSlot back) {
    return locate_suggested_task(columns, " x ", done, back);
  };
  // Index 4 is past the end of the empty column "Later", so it becomes 0.
  EXPECT_EQ(*at({"Done", 0}, {"Later", 4}), (TaskMove{"Done", 0, "Later", 0}));
  EXPECT_EQ(*at({"Done", 1}, {"To do", 5}), (TaskMove{"Done", 2, "To do", 1}))
      << "a stale index takes the last task with the text; the index is clamped";
  EXPECT_EQ(*at({"Done", 0}, {"Gone", 0}), (TaskMove{"Done", 0, "To do", 0}))
      << "a missing back column falls back to the first open column";
  // A done column is no place to put a task back, so the first open column is used as if the given
  // one were missing.
  EXPECT_EQ(*at({"Done", 0}, {"Done", 0}), (TaskMove{"Done", 0, "To do", 0}));

  // The first slot must name a done column, and with its exact case: "To do" exists but is open,
  // and "done" does not match "Done". The text edits are looser and ignore case.
  EXPECT_EQ(failure(at({"To do", 0}, {"Later", 0})), "column_missing: To do");
  EXPECT_EQ(failure(at({"done", 0}, {"Later", 0})), "column_missing: done");
  EXPECT_EQ(failure(locate_suggested_task(columns, "q", {"Done", 0}, {"To do", 0})),
            "task_gone: q");
  EXPECT_EQ(failure(locate_suggested_task(board({{"Done", {}}, {"To do", {}}}), "x", {"Done", 0},
                                          {"To do", 0})),
            "task_gone: x");
  // Both titles count as done, so there is nowhere to return the task to.
  EXPECT_EQ(failure(locate_suggested_task(board({{"Done", {"x"}}, {"Gotowe", {}}}), "x",
                                          {"Done", 0}, {"To do", 0})),
            "no_open_column");
}

TEST(TaskLookupTest, LocateMovedTask) {
  const auto columns = board({{"To do", {"a"}}, {"Done", {"x"}}, {"Review", {"x", "b"}}});
  // The text "x" stands in two columns, and the source slot decides which one is meant. Index 7 is
  // cut back to 1, the end of the target.
  EXPECT_EQ(*locate_moved_task(columns, "x", {"Review", 0}, {"Done", 7}),
            (TaskMove{"Review", 0, "Done", 1}));
  // No task has index 3, so the text finds it at 0. Either column may be open or done here.
  EXPECT_EQ(*locate_moved_task(columns, "x", {"Done", 3}, {"Review", 1}),
            (TaskMove{"Done", 0, "Review", 1}));
  EXPECT_EQ(failure(locate_moved_task(columns, "x", {"Nope", 0}, {"To do", 0})),
            "column_missing: Nope");
  EXPECT_EQ(failure(locate_moved_task(columns, "x", {"Done", 0}, {"Gone", 0})),
            "column_missing: Gone");
  // "b" is on the board, but the search stays in the named column and does not look in the others.
  EXPECT_EQ(failure(locate_moved_task(columns, "b", {"Done", 0}, {"To do", 0})), "task_gone: b");
}

TEST(TaskLookupTest, SuggestionAndItsUndoRestoreTheFile) {
  for (const auto& text : layouts(kBoard)) {
    // The task is found by its bare text, although its line also holds an assignee and a link.
    const auto forward = find_task_by_text(parse_tasks(text), "Second");
    ASSERT_TRUE(forward.ok()) << forward.error();
    const auto& m = *forward;
    const auto ticked = move_task_line(text, m.from_column, m.from_index, m.to_column, m.to_index);
    ASSERT_TRUE(ticked.has_value());
    // The lookup aims at the end of "Done", the second column, so the ticked task is its last one.
    EXPECT_TRUE(parse_tasks(*ticked)[1].tasks.back().done);

    // Slots are swapped for the way back, and the board is parsed again because the indexes refer
    // to the changed text.
    const auto undo = locate_suggested_task(
        parse_tasks(*ticked), "Second", {m.to_column, m.to_index}, {m.from_column, m.from_index});
    ASSERT_TRUE(undo.ok()) << undo.error();
    const auto& u = *undo;
    EXPECT_EQ(move_task_line(*ticked, u.from_column, u.from_index, u.to_column, u.to_index),
              lf_only(text));
  }
}

// --- JSON forms ------------------------------------------------------------

std::string through_value(const auto& record) {
  // Goes through a generic JSON value, whose keys come out in byte order whatever the order in the
  // record.
  const auto value = json::to_value(record);
  EXPECT_TRUE(value.ok());
  return value.ok() ? json::dump_compact(*value) : "";
}

TEST(TaskJsonTest, GenericValueKeysInByteOrderAndNullForAbsent) {
  EXPECT_EQ(through_value(item("a")),
            R"({"assignee":null,"done":false,"due":null,"links":[],"priority":null,"shown":"a",)"
            R"("tags":[],"text":"a"})");
  EXPECT_EQ(through_value(TaskBoard{parse_tasks("no heading\n- [ ] x\n")}), R"({"columns":[]})");
  // An empty error is left out altogether, while the absent attributes of a task are written as
  // null.
  EXPECT_EQ(through_value(ProjectTasks{"p", "/w/p/TASKS.md", {}, {}}),
            R"({"path":"/w/p/TASKS.md","project":"p","tasks":{"columns":[]}})");
  // The raw strings need the delimiter j because the text holds a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(through_value(ProjectTasks{"p", "/w/p/TASKS.md", {}, "File too large (os error 27)"}),
            R"j({"error":"File too large (os error 27)","path":"/w/p/TASKS.md","project":"p",)j"
            R"j("tasks":{"columns":[]}})j");
  // Written straight from the record, the same item has its keys in another order, starting with
  // "done". Readers must not rely on one order for both forms.
  EXPECT_EQ(json::write_compact(item("a")).value_or(""),
            R"({"done":false,"text":"a","assignee":null,"tags":[],"priority":null,"due":null,)"
            R"("links":[],"shown":"a"})");
  EXPECT_EQ(json::write_compact(TaskPosition{"To do", "- [ ] x \u2192 [[n]]"}).value_or(""),
            R"({"column":"To do","line":"- [ ] x )"
            "\u2192"
            R"( [[n]]"})");
}

TEST(TaskJsonTest, ProjectTasksRoundTrip) {
  // The extra line is appended below the last heading, so the record holds a task with every
  // attribute, a task with a few, and plain ones.
  const ProjectTasks original{
      "alpha", "/w/alpha/TASKS.md",
      TaskBoard{parse_tasks(kBoard + "- [x] Ship `@ann` `!!high` `due:2025-03-01` `#ops` [[r]]\n")},
      ""};
  // Makes sure the board did parse into columns; an empty one would pass the comparison below
  // without proving much.
  ASSERT_EQ(original.tasks.columns.size(), 3u);
  const auto text = json::write_compact(original);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto back = json::read_text<ProjectTasks>(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, original);

  // Only the start of the message is compared, so what follows the field name may change.
  const auto missing = json::read_text<TaskItem>(R"({"done":true,"tags":[],"links":[]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("missing field `text`", 0), 0u) << missing.error();
}

// --- the workspace ---------------------------------------------------------

class CollectTasksTest : public test::TempDirTest {};

TEST_F(CollectTasksTest, WalksProjectsAndSkipsArchivedAndHidden) {
  const auto ws = workspace();
  const std::string tasks = "## To do\n- [ ] t\n";
  // The workspace folder can hold a board of its own, which is listed under that folder's name.
  test::write_file(ws / "TASKS.md", tasks);
  test::write_file(ws / "alpha" / "TASKS.md", tasks);
  test::write_file(ws / "alpha" / "sub" / "TASKS.md", "## Done\n");
  // The status is compared with its case: "archived" leaves beta out, while "Archived" in the next
  // project does not count.
  test::write_file(ws / "beta" / "_project.md", "---\nstatus: archived\n---\n");
  test::write_file(ws / "beta" / "TASKS.md", tasks);
  test::write_file(ws / "gamma" / "_project.md", "---\nstatus: Archived\n---\n");
  test::write_file(ws / "gamma" / "TASKS.md", tasks);
  test::write_file(ws / "_archive" / "old" / "TASKS.md", tasks);
  test::write_file(ws / "node_modules" / "pkg" / "TASKS.md", tasks);
  test::write_file(ws / ".hidden" / "TASKS.md", tasks);
  // The name must match in upper case. This test needs a file system that tells tasks.md from
  // TASKS.md, as both are created in one folder.
  test::write_file(ws / "delta" / "tasks.md", tasks);
  test::write_file(ws / "delta" / "TASKS.md" / "inner.md", tasks);  // a folder so named
  test::write_file(ws / "bad" / "TASKS.md", "## To do\n- [ ] \xFF\n");
  // A folder whose name is not valid UTF-8 is passed over without an entry, unlike a board with
  // bad content, which is listed with an error.
  test::write_file(ws / "bad\xFFname" / "TASKS.md", tasks);
  test::write_file(ws / "huge" / "TASKS.md", tasks);
  // Growing the file to one byte over the limit puts it just outside the accepted range.
  std::filesystem::resize_file(ws / "huge" / "TASKS.md", kMaxTaskBoardBytes + 1);
  // Folder links are not followed; otherwise the boards under alpha would be listed a second time.
  std::filesystem::create_directory_symlink(ws / "alpha", ws / "alpha-link");

  std::vector<ProjectTasks> found;
  // An entry placed beforehand shows that the call appends to the vector and does not clear it.
  found.push_back(ProjectTasks{"kept", "kept", {}, {}});
  collect_all_tasks(ws, found);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().project, "kept");
  found.erase(found.begin());
  // Found and wanted entries are both sorted by path, so the test does not depend on the order of
  // the walk.
  std::sort(found.begin(), found.end(),
            [](const ProjectTasks& a, const ProjectTasks& b) { return a.path < b.path; });

  const auto board_of = [](const std::string& text) { return TaskBoard{parse_tasks(text)}; };
  // Each entry takes its name from the folder that holds the board, so alpha/sub stands on its own
  // as "sub". Entries that failed have an empty board and the reason as text.
  const std::vector<ProjectTasks> want = {
      {"workspace", (ws / "TASKS.md").string(), board_of(tasks), ""},
      {"alpha", (ws / "alpha" / "TASKS.md").string(), board_of(tasks), ""},
      {"sub", (ws / "alpha" / "sub" / "TASKS.md").string(), board_of("## Done\n"), ""},
      {"gamma", (ws / "gamma" / "TASKS.md").string(), board_of(tasks), ""},
      // A board that cannot be read is listed as failed, never left out.
      {"bad", (ws / "bad" / "TASKS.md").string(), {}, "stream did not contain valid UTF-8"},
      {"huge", (ws / "huge" / "TASKS.md").string(), {}, "File too large (os error 27)"},
  };
  auto sorted_want = want;
  std::sort(sorted_want.begin(), sorted_want.end(),
            [](const ProjectTasks& a, const ProjectTasks& b) { return a.path < b.path; });
  EXPECT_EQ(found, sorted_want);

  std::vector<ProjectTasks> none;
  // A missing workspace adds nothing and raises nothing.
  collect_all_tasks(ws / "missing", none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace mvl
