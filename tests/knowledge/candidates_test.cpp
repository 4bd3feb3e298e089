// Knowledge candidates of a document: notes of its project, cards of the
// enabled collections, the card cache and the value rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "knowledge/candidates.h"
#include "knowledge/card_files.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Builds a card with a fixed type and fixed times, so tests vary only what they rank or match on.
// The update time is later than the creation time, which lets a test tell which of the two a
// candidate shows.
Card card(std::string id, std::string title, std::string statement, double importance) {
  Card c;
  c.knowledge_id = std::move(id);
  c.title = std::move(title);
  c.knowledge_type = "fact";
  c.statement = std::move(statement);
  c.importance_score = importance;
  c.updated_at = "2025-02-03T10:00:00Z";
  c.created_at = "2025-01-01T00:00:00Z";
  return c;
}

std::vector<std::string> ids(const std::vector<KnowledgeCandidate>& list) {
  std::vector<std::string> out;
  for (const KnowledgeCandidate& c : list) out.push_back(c.id);
  return out;
}

class Candidates : public test::TempDirTest {
 protected:
  // Lays out a workspace with one project, one document inside it, and one team collection. The
  // collection's folder name differs from its configured name "Handbook", so a test can see which
  // one is reported. Its id, 7, is the one `search` enables.
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = dir() / "ws";
    project_ = root_ / "Alpha";
    test::write_file(project_ / "_project.md", "---\ntitle: Alpha\n---\n");
    doc_ = project_ / "notes" / "plan.md";
    test::write_file(doc_, "# Plan\n");
    knowledge_ = root_ / ".mervoline" / "knowledge";
    test::write_file(knowledge_ / "Team" / ".config", R"({"id":1})");
    collection_ = knowledge_ / "Team" / "c-folder";
    test::write_file(collection_ / ".config", R"({"id":7,"name":"Handbook"})");
    test::write_file(collection_ / ".sync-state.json", "{}");
  }

  // Without `sphere` no card source is passed at all, which leaves only notes. Searches within a
  // test share `cache_`, so a later one may be answered from cards read by an earlier one.
  std::vector<KnowledgeCandidate> search(std::string_view text, bool sphere,
                                         std::size_t limit = 6) {
    std::optional<TeamCardSource> teams;
    if (sphere) teams = TeamCardSource{knowledge_, {7}};
    return collect_knowledge_candidates(cache_, root_, doc_, text, teams, limit);
  }

  CardCache cache_;
  fs::path root_, project_, doc_, knowledge_, collection_;
};

TEST_F(Candidates, NotesOfTheProjectComeFirstAndNeverTheDocumentItself) {
  const fs::path notes = project_ / "knowledge";
  // The title comes from the heading and the excerpt from the first paragraph, with its line break
  // and spaces folded. The quoted line and what follows it stay out: the expected text is "Deploy
  // on Fridays never."
  test::write_file(
      notes / "deploy.md",
      "---\nauthor: Anna\ncaptured: 2025-03-04T12:00\nsource_session: s1\n---\n"
      "# Deploy rules\n\nDeploy   on\nFridays never.\n> quoted deploy\nSecond deploy part\n");
  // The next five files all have "Deploy" in their heading, so only their name, extension or place
  // can keep them out. `empty.md` has front matter but neither heading nor body.
  test::write_file(notes / "index.md", "# Deploy index\n");
  test::write_file(notes / "_index.md", "# Deploy index\n");
  test::write_file(notes / ".hidden.md", "# Deploy hidden\n");
  test::write_file(notes / "deploy.txt", "# Deploy text\n");
  test::write_file(notes / "sub" / "deploy.md", "# Deploy nested\n");
  test::write_file(notes / "empty.md", "---\nauthor: x\n---\n\n");
  ASSERT_TRUE(
      write_card_file(collection_, card("card-1", "Deploy windows", "Deploy on Tuesdays", 0.5))
          .ok());

  std::vector<KnowledgeCandidate> found = search("When do we deploy?", true);
  // Sorting by kind in descending order puts "note" before "card", so the checks by position below
  // do not depend on how the two were ranked.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.kind > b.kind; });
  ASSERT_EQ(ids(found), (std::vector<std::string>{"knowledge/deploy.md", "card-1"}));
  const KnowledgeCandidate& note = found[0];
  EXPECT_EQ(note.kind, "note");
  EXPECT_EQ(note.title, "Deploy rules");
  EXPECT_EQ(note.text, "Deploy on Fridays never.");
  EXPECT_EQ(note.source, "knowledge/deploy.md");
  EXPECT_EQ(note.author, "Anna");
  EXPECT_EQ(note.date, "2025-03-04");
  EXPECT_EQ(note.origin, "z sesji");
  EXPECT_EQ(note.collectionId, std::nullopt);
  const KnowledgeCandidate& c = found[1];
  EXPECT_EQ(c.kind, "card");
  EXPECT_EQ(c.title, "Deploy windows");
  EXPECT_EQ(c.text, "Deploy on Tuesdays");
  EXPECT_EQ(c.source, "Handbook");
  EXPECT_EQ(c.collectionId, 7u);
  EXPECT_EQ(c.date, "2025-02-03");

  // Without the team folder: no cards. The document, a knowledge note
  // itself, is never its own candidate.
  EXPECT_EQ(ids(search("deploy", false)), (std::vector<std::string>{"knowledge/deploy.md"}));
  doc_ = notes / "deploy.md";
  EXPECT_TRUE(search("deploy", false).empty());
  // The same file spelled through "..": the comparison with the document must see past the
  // spelling, or the note would be offered to itself.
  doc_ = project_ / "notes" / ".." / "knowledge" / "deploy.md";
  EXPECT_TRUE(search("deploy", false).empty());
  // Outside every project there are no notes; a limit of 0 gives nothing.
  doc_ = root_ / "loose.md";
  EXPECT_TRUE(search("deploy", false).empty());
  EXPECT_TRUE(search("deploy", true, 0).empty());
}

TEST_F(Candidates, CardsOfEnabledCollectionsOnlyRankedWithinTheLimit) {
  // Collection 8 is not among the enabled ids. Its card matches the query and has importance 1,
  // above the 0.8 of the best enabled card, so it would be hard to overlook if it got through.
  test::write_file(knowledge_ / "Team" / "off" / ".config", R"({"id":8,"name":"Off"})");
  ASSERT_TRUE(
      write_card_file(knowledge_ / "Team" / "off", card("off-1", "Budget", "Budget", 1)).ok());
  // Importance runs from 0.0 for `b0` to 0.8 for `b8`. With the note taking one of six places, the
  // five best cards remain, `b8` down to `b4`.
  for (int i = 0; i < 9; ++i) {
    const std::string id = "b" + std::to_string(i);
    ASSERT_TRUE(
        write_card_file(collection_, card(id, "Budget " + id, "Budget review", i / 10.0)).ok());
  }
  // The name starts with "z", so alphabetical order cannot be what puts the note first.
  test::write_file(project_ / "knowledge" / "z-budget.md", "# Budget review\n");
  const std::vector<KnowledgeCandidate> found = search("budget", true, 6);
  // Equal scores: the note first, then the collection's order (importance,
  // highest first).
  EXPECT_EQ(ids(found),
            (std::vector<std::string>{"knowledge/z-budget.md", "b8", "b7", "b6", "b5", "b4"}));
  EXPECT_EQ(search("budget", true, 2).size(), 2u);
  EXPECT_TRUE(search("nothing shared", true).empty());
}

TEST_F(Candidates, TheCardCacheReadsCardsOnceAndNoticesAnInPlaceEdit) {
  const fs::path file = collection_ / "k1.md";
  ASSERT_TRUE(
      write_card_file(collection_, card("k1", "Invoices", "Invoices go out monthly", 1)).ok());
  ASSERT_EQ(search("invoices", true).at(0).text, "Invoices go out monthly");

  // Same size and modification time: the cached card is used, the file is
  // not read again.
  struct stat before {};
  // The times are taken before the rewrite, since writing the file changes its modification time.
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string text = test::read_file(file);
  // Both words have seven letters, so the file size stays the same and cannot reveal the edit.
  text.replace(text.find("monthly"), 7, "weeklyy");
  test::write_file(file, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the old modification time back. The system's own change time cannot be restored this way,
  // so the next check also shows that the cache does not rely on it.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(search("invoices", true).at(0).text, "Invoices go out monthly");

  // An edit in place at the same size, with a new time, is noticed.
  struct timespec later[2] = {before.st_atim, before.st_mtim};
  // One nanosecond is enough. The remainder keeps the field in its valid range: 999999999 wraps to
  // 0, which is an earlier time, so the cache has to look for a different time and not for a newer
  // one.
  later[1].tv_nsec = (later[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  EXPECT_EQ(search("invoices", true).at(0).text, "Invoices go out weeklyy");

  // Disabled: no cards, and the cache serves the list of the enabled ids.
  EXPECT_TRUE(collect_knowledge_candidates(cache_, root_, doc_, "invoices",
                                           TeamCardSource{knowledge_, {9}}, 6)
                  .empty());
}

TEST(CandidateValues, DateLabelAndExcerpt) {
  // Surrounding spaces and a time part are dropped, but the date needs two-digit months and days
  // and must exist, so February 30 is refused. The number of twenty nines does not fit in 64 bits
  // and gives no date instead of a wrapped one.
  const std::pair<const char*, std::optional<std::string>> dates[] = {
      {" 2025-03-04T10:00:00Z ", "2025-03-04"},
      {"2025-3-4 and more", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"12x", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, expected] : dates) EXPECT_EQ(date_label(value), expected) << value;
  // Read as seconds since 1970, 86400 is the start of January 2 in UTC, which is still January 1
  // further west. Only the year and month are compared, so the time zone of the machine does not
  // matter.
  EXPECT_EQ(date_label("+86400").value_or("").substr(0, 8), "1970-01-");

  EXPECT_EQ(display_excerpt("  a \n\t b  "), "a b");
  // The cut after 600 characters would leave 599 letters and a space; the space is dropped before
  // the ellipsis is added. A text of exactly 600, as in the last check, is left whole and gets no
  // ellipsis.
  const std::string long_text = std::string(599, 'x') + " ż" + std::string(10, 'y');
  EXPECT_EQ(display_excerpt(long_text), std::string(599, 'x') + "…");
  EXPECT_EQ(display_excerpt(std::string(600, 'z')), std::string(600, 'z'));
}

}  // namespace
}  // namespace mvl
