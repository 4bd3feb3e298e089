/*
 * Checks which shared notes count as news for a user, how a read mark hides a note until its text
 * changes, and how the short label of an item is made. Notes are files in a project's knowledge
 * folder; marks are stored in one JSON file, by user key and then by "project/file". The present
 * time is passed in as kNow, so the limits can be tested to the second.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_read.h"
#include "knowledge/news.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;

class KnowledgeNews : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::write_file(dir() / "acme/_project.md", "---\ntitle: acme\nstatus: active\n---\n");
  }
  // Writes one note into the project acme. The text in extra goes inside the front matter, so it
  // must consist of whole lines. The body gets a second line, "more", which is not part of what a
  // read mark hashes.
  void note(const std::string& file, std::int64_t shared_at, const std::string& statement,
            const std::string& extra = "") {
    test::write_file(dir() / "acme/knowledge" / file,
                     "---\nauthor: Ann\nshared_at: " + std::to_string(shared_at) + "\n" + extra +
                         "---\n" + statement + "\nmore\n");
  }
  // "me" is the reader's own name, while user is the key the read marks are stored under; the two
  // are independent. Files are returned in the order of the news.
  std::vector<std::string> news(const std::string& user = "u1") {
    std::vector<std::string> files;
    for (const auto& item : collect_knowledge_news(dir(), {"me"}, user, kNow))
      files.push_back(item.file);
    return files;
  }
};

TEST_F(KnowledgeNews, WindowOfFourteenDaysAndReadMarksHideNotes) {
  // A note exactly as old as the window still counts, and one a second older does not. The empty
  // note below is recent but has no text to show.
  note("edge.md", kNow - kNewsWindowSecs, "Edge");
  note("old.md", kNow - kNewsWindowSecs - 1, "Old");
  test::write_file(dir() / "acme/knowledge/empty.md",
                   "---\nauthor: Ann\nshared_at: " + std::to_string(kNow) + "\n---\n\n");
  // The spaces around the text are dropped before hashing, as the hash check below shows. b.md is
  // written before a.md with the same time, so the expected order shows that equal times go by
  // file name.
  note("b.md", kNow - 10, "  Pricing changed  ");
  note("a.md", kNow - 10, "Same time");
  test::write_file(dir() / "acme/knowledge/mine.md", "---\nauthor: @ME\nshared_at: 1\n---\nMine\n");
  EXPECT_EQ(news(), (std::vector<std::string>{"a.md", "b.md", "edge.md"}));

  // The mark hashes the note's own first line, whatever text the caller had.
  ASSERT_TRUE(mark_note_read(dir(), "acme", "b.md", "u1", kNow).ok());
  EXPECT_EQ(news(), (std::vector<std::string>{"a.md", "edge.md"}));
  EXPECT_EQ(news("local").size(), 3u);  // marks of another user key do not count
  EXPECT_EQ(load_read_state(dir()).users.at("u1").at("acme/b.md").hash,
            short_content_hash("Pricing changed"));

  // The time stays the same and just the first line changes. The stored hash no longer matches, so
  // the note is news again in spite of its mark.
  note("b.md", kNow - 10, "Pricing changed again");
  EXPECT_EQ(news(), (std::vector<std::string>{"a.md", "b.md", "edge.md"}));
}

TEST_F(KnowledgeNews, MarkingChecksNamesAndPrunesOldMarks) {
  note("n.md", kNow, "N");
  // Names that are refused before any file is looked up: a project that is hidden, empty or
  // contains a slash or backslash, and a file with no name before ".md", another ending, capitals
  // in the ending or a folder in it.
  for (const auto& [project, file] :
       std::vector<std::pair<std::string, std::string>>{{".hidden", "n.md"},
                                                        {"a/b", "n.md"},
                                                        {"a\\b", "n.md"},
                                                        {"acme", ".md"},
                                                        {"acme", "notes.txt"},
                                                        {"acme", "NOTES.MD"},
                                                        {"acme", "x/y.md"},
                                                        {"", "n.md"}})
    EXPECT_EQ(mark_note_read(dir(), project, file, "u1", kNow).error(), "bad_fact_path")
        << project << file;
  // The refused calls must not even have created the file with the marks.
  EXPECT_FALSE(fs::exists(dir() / ".mervoline/knowledge-read.json"));
  // A well-formed name without a file gives a different error, so a caller can tell a note that is
  // gone from a bad path.
  EXPECT_EQ(mark_note_read(dir(), "acme", "gone.md", "u1", kNow).error(), "fact_gone");

  ReadState state;
  // A mark exactly at the keeping limit stays and one a second older goes. u2 has nothing but an
  // old mark, so the whole user entry disappears and one user remains.
  state.users["u1"]["acme/kept.md"] = ReadMark{"h", kNow - kReadMarkKeepSecs};
  state.users["u1"]["acme/pruned.md"] = ReadMark{"h", kNow - kReadMarkKeepSecs - 1};
  state.users["u2"]["acme/pruned.md"] = ReadMark{"h", kNow - kReadMarkKeepSecs - 1};
  prune_read_marks(state, kNow);
  EXPECT_EQ(state.users.size(), 1u);
  EXPECT_EQ(state.users.at("u1").count("acme/kept.md"), 1u);
  EXPECT_EQ(state.users.at("u1").count("acme/pruned.md"), 0u);

  // Marking the same note twice replaces the mark: the stored time is kNow, not kNow - 5.
  ASSERT_TRUE(mark_note_read(dir(), "acme", "n.md", "u1", kNow - 5).ok());
  ASSERT_TRUE(mark_note_read(dir(), "acme", "n.md", "u1", kNow).ok());
  const std::string text = read_file_text(dir() / ".mervoline/knowledge-read.json").value();
  EXPECT_EQ(load_read_state(dir()).users.at("u1").at("acme/n.md").at, kNow);
  EXPECT_NE(text.find("\"hash\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir() / ".mervoline/knowledge-read.json.tmp"));
}

TEST(NewsLabel, KindWordAndDay) {
  TeamKnowledgeNote n;
  n.from_session = true;
  n.captured = "2025-03-05";
  EXPECT_EQ(news_item_label(n), "sesja 05.03");
  n.from_session = false;
  n.kind = "note";
  n.captured = "2025-03-05T10:00";
  EXPECT_EQ(news_item_label(n), "notatka 05.03");
  // The kind is compared with its case, so "Note" gets the general word instead of "notatka".
  // rfind with position 0 tests whether the label starts with the text.
  n.kind = "Note";
  EXPECT_EQ(news_item_label(n).rfind("wiedza ", 0), 0u);
  // "d" and a number means days counted from 1970-01-01: 20000 gives 4 October 2024, and -1 the
  // day before the start. A letter after the digits makes the whole text invalid.
  EXPECT_EQ(parse_captured_date("d20000"), (Day{2024, 10, 4}));
  EXPECT_EQ(parse_captured_date("d-1"), (Day{1969, 12, 31}));
  EXPECT_FALSE(parse_captured_date("d12x"));
}

}  // namespace
}  // namespace mvl
