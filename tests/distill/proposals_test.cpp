/*
 * Follows a distilled session through its text forms: an agent's reply is parsed, a proposal is
 * rendered as an entry with a front block, and the entry goes into the journal and can be taken
 * out again. Rendering and removal depend on one layout, where a line of three hyphens marks the
 * edge of a block. Those tests compare strings in memory, while the ledger and line reader tests
 * write real files, since they check what is read back from disk.
 */
#include "distill/proposals.h"

#include <fstream>

#include <gtest/gtest.h>

#include "distill/journal.h"
#include "distill/memory.h"
#include "distill/transcript_lines.h"

namespace mvl {
namespace {

// The proposal's own date wins over the fallback argument. The comma in "a,b" turns into a space
// because topics share one bracketed list, where it would split the topic in two. A blank decision
// is dropped, an unknown status becomes "completed", a missing title becomes "Sesja", and the
// body's "---" line becomes a dash so that it cannot pass for a block edge.
TEST(JournalEntry, TheExampleProposal) {
  JournalProposal p;
  p.date = "2025-03-04";
  p.project = "alpha";
  p.topics = {"api", "a,b"};
  p.status = "done";
  p.decisions = {"Keep the old API", "  "};
  p.body = "Line 1\n---\nLine 2";
  EXPECT_EQ(
      journal_entry(p, "2030-01-01"),
      "---\ndate: 2025-03-04\nproject: alpha\ntopics: [api, a b]\nstatus: completed\ndecisions:\n"
      "  - \"Keep the old API\"\n---\n### Session: Sesja\nLine 1\n—\nLine 2\n");
}

// With no date the second argument is used, and with no project its line is left out. Topics that
// clean down to nothing still leave an empty list. The status is matched by exact case, so
// "In-Progress" falls back to "completed".
TEST(JournalEntry, Pieces) {
  JournalProposal p;
  p.status = "In-Progress";
  p.topics = {" ", "[]"};
  p.decisions = {"say \"yes\"", std::string(600, 'd')};
  p.artifacts = {"a.md"};
  p.title = "  Tytuł  ";
  p.body = "  a\r\n ---- \n --- \n";
  const std::string entry = journal_entry(p, "2030-01-01");
  // Double quotes inside a decision become single ones, as the value itself is quoted, and 600
  // characters are cut to 500 plus an ellipsis. In the body only a line of exactly three hyphens,
  // spaces aside, is replaced; the one with four stays as it was.
  EXPECT_EQ(entry,
            "---\ndate: 2030-01-01\ntopics: []\nstatus: completed\ndecisions:\n  - \"say 'yes'\"\n "
            " - \"" +
                std::string(500, 'd') +
                "…\"\nartifacts:\n  - \"a.md\"\n---\n### Session: Tytuł\na\n ---- \n—\n");
  p.status = "in-progress";
  p.body = "";
  EXPECT_NE(journal_entry(p, "x").find("status: in-progress\n"), std::string::npos);
  EXPECT_TRUE(journal_entry(p, "x").ends_with("### Session: Tytuł\n\n"));
}

TEST(JournalEntry, RemovingAnEntry) {
  const std::string older = "---\ndate: 1\n---\n### Session: A\nA\n";
  const std::string newer = "---\ndate: 2\n---\n### Session: B\nB\n";
  const std::string journal = "# J\n\n" + newer + "\n" + older;
  struct Case {
    std::string current;
    std::string entry;
    std::string expected;  // "!" + error code
  };
  // An entry is cut out only if it starts a line and is followed by the end of the text or the
  // next "---". A blank entry would match anywhere, so it is refused.
  const Case cases[] = {
      {journal, older, "# J\n\n" + newer + "\n"},  // the last entry, its line feed with it
      {journal, newer, "# J\n\n" + older},         // two line feeds, then the next "---"
      {"# J\n\n" + older + "tail\n", older, "!journal_entry_changed"},  // not at an entry boundary
      {"x" + older, older, "!journal_entry_changed"},
      {journal, "  \n", "!journal_entry_changed"},
  };
  for (const Case& c : cases) {
    // The first two arguments are the text from before the insertion and the hash of the text
    // after it. "0000" equals no 16-digit hash, so these cases have to search for the entry.
    Result<std::optional<std::string>> r =
        remove_journal_entry(std::nullopt, "0000", c.current, c.entry);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r.ok()) << c.current;
      EXPECT_EQ(r.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->value_or("(none)"), c.expected);
    }
  }
  EXPECT_EQ(remove_journal_entry(std::nullopt, "0", std::nullopt, older).error(), "journal_gone");
  // Unchanged since: the stored text, or no file.
  EXPECT_EQ(*remove_journal_entry(std::string("old"), text_hash16(journal), journal, older).value(),
            "old");
  EXPECT_FALSE(
      remove_journal_entry(std::nullopt, text_hash16(journal), journal, older).value().has_value());
  EXPECT_EQ(text_hash16("").size(), 16u);
  EXPECT_EQ(text_hash16(""), "af1349b9f5f9a1a6");  // BLAKE3 of nothing
}

TEST(JournalEntry, TemplateAndFirstInsertion) {
  const std::string t = journal_template("ws");
  EXPECT_TRUE(t.starts_with("# Journal — ws\r\n\r\n> Append-only"));
  EXPECT_TRUE(t.ends_with("-->\r\n"));
  const std::string entry = "---\ndate: x\n---\n### Session: S\nB\n";
  // The template's final line feed is the first of the two here, so the separating line is a bare
  // line feed although the template uses carriage returns.
  EXPECT_EQ(journal_insert_offset(t, entry), t.substr(0, t.size() - 1) + "\n\n" + entry);
}

// Words before the JSON object and unknown keys are tolerated. A title or a body alone is enough,
// but both blank or a title of the wrong type is an error.
TEST(DistillReply, Parsing) {
  EXPECT_EQ(parse_distill_reply("nic").error(), "agent_reply_malformed");
  EXPECT_EQ(parse_distill_reply(R"({"title":" ","body":"\n"})").error(),
            "odpowiedź destylacji bez tytułu i treści");
  EXPECT_FALSE(parse_distill_reply(R"({"title":5})").ok());
  EXPECT_EQ(parse_distill_reply(R"(x {"title":"T","status":"In-Progress","extra":1})")->status,
            "completed");
  EXPECT_EQ(parse_distill_reply(R"({"body":"b","status":"in-progress"})")->status, "in-progress");
  EXPECT_TRUE(parse_distill_reply(R"({"skip":true})")->skip);
}

TEST(DistillLedger, UnreadableLedgersAreEmpty) {
  const std::string cases[] = {"{", R"({"a":{"offset":-1,"updated":0}})", R"({"a":{"offset":1}})",
                               "[]"};
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "ledger-ws";
  std::filesystem::create_directories(memory_dir(root));
  for (const std::string& text : cases) {
    FILE* f = std::fopen(memory_ledger_path(root).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    EXPECT_TRUE(load_memory_ledger(root).empty()) << text;
  }
  MemoryDistillState state;
  // The file still holds "[]" from the last case, so this also shows that an unreadable ledger
  // does not block a new record.
  ASSERT_TRUE(save_memory_ledger(state, root, "s1", 42, 7).ok());
  EXPECT_EQ(load_memory_ledger(root).at("s1"), (MemoryLedgerEntry{42, 7}));
  std::filesystem::remove_all(root);
}

TEST(DistillDelta, LinesSinceAnOffsetWithoutTheLineStillBeingWritten) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "mvl-delta-lines.jsonl";
  // Eight bytes: "b" starts at 3, the invalid UTF-8 byte is at 5 and the unended "c" at 7.
  std::ofstream(file, std::ios::binary) << "a\r\nb\n\xff\nc";
  std::vector<std::string> lines;
  const auto take = [&](std::string_view line) { lines.emplace_back(line); };
  // The result is the number of bytes used up by ended lines, so offset plus result is where the
  // next read starts: 0 + 7 and 3 + 4 both lead to "c". The length asked for may reach past the
  // end of the file.
  EXPECT_EQ(read_lines_from(file, 0, 9, take).value(), 7u);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "\xff"}));
  lines.clear();
  EXPECT_EQ(read_lines_from(file, 3, 6, take).value(), 4u);  // from "b": the unended "c" waits
  EXPECT_EQ(lines, (std::vector<std::string>{"b", "\xff"}));
  lines.clear();
  EXPECT_EQ(read_lines_from(file, 7, 1, take).value(), 0u);
  EXPECT_TRUE(lines.empty());
  std::filesystem::remove(file);
  EXPECT_EQ(file_name_lossy("/x/y/"), "y");
  EXPECT_EQ(file_name_lossy("/"), "");
}

}  // namespace
}  // namespace mvl
