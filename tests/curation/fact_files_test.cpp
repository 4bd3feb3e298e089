// Fact file helpers: text helpers, names, the private and shared forms,
// removal, sharing and the shared-by-me list.
#include <gtest/gtest.h>

#include "curation/fact_files.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(Slugify, FoldsAndCollapses) {
  // Polish letters fold to ASCII, while letters such as ü or δ are lower-cased but kept. Runs of
  // spaces and punctuation become one dash, with none at either end, so text without letters or
  // digits gives an empty slug.
  const std::pair<const char*, const char*> cases[] = {
      {"Zażółć gęślą jaźń!", "zazolc-gesla-jazn"},
      {"--A  B--", "a-b"},
      {"?!.", ""},
      {"Ünïcode 2 ΔΣ", "ünïcode-2-δσ"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
  // size() counts bytes, which equal characters for this ASCII input, so the check holds whichever
  // of the two the limit of 60 is measured in.
  EXPECT_EQ(slugify(std::string(80, 'a')).size(), 60u);
}

// GoogleTest builds a new fixture object for each test, so a label cached by one test cannot reach
// another.
class FactFilesTest : public test::TempDirTest {
 protected:
  KnowledgeListsLock lists;
  SessionLabelCache labels;
};

TEST(FactTextHelpers, ExamplesOfTheRules) {
  EXPECT_EQ(one_line("a\tb\n\n  c"), "a b c");
  EXPECT_EQ(one_line(""), "");
  // Control characters and the no-break space count as white space here. The \x01 escape ends at y
  // because y is not a hex digit; a letter from a to f in that place would become part of the
  // escape.
  EXPECT_EQ(one_line("x\x01y\u00a0 z"), "x y z");
  // Brackets are stripped before duplicates are compared, so the second abc goes. "x y" is dropped
  // for its space, and f3 is dropped because three ids have already been accepted.
  EXPECT_EQ(clean_card_ids({"[abc]", "abc", "x y", "d-1", "e_2", "f3"}),
            (std::vector<std::string>{"abc", "d-1", "e_2"}));
  // Nested brackets and outer spaces come off. An id of 81 characters is rejected whole, not cut
  // to fit.
  EXPECT_EQ(clean_card_ids({" [[k]] ", std::string(81, 'a'), ""}), std::vector<std::string>{"k"});
  const std::vector<std::string> known = {"two reviewers needed for release"};
  // The measure is shared words over all distinct words, in any order. In the first row the texts
  // have 4 and 5 words and share 3, so 3 / (4 + 5 - 3) = 0.5, which already counts as a duplicate.
  const std::tuple<const char*, std::vector<std::string>, bool> near[] = {
      {"release needs two reviewers", known, true},  // 3 of 6 words
      {"release", {"release"}, false},               // one word is never a duplicate
      {"builds run on debian", known, false},
      {"Release needs two reviewers", {}, false},
  };
  for (const auto& [text, others, expected] : near) {
    EXPECT_EQ(is_near_duplicate(text, others), expected) << text;
  }
}

TEST_F(FactFilesTest, NamesWithCountersAreFreeInBothFolders) {
  const fs::path project = workspace() / "Alpha";
  EXPECT_EQ(free_fact_file_name(project, "d20151", "Release needs review"),
            "d20151-release-needs-review.md");
  // The plain name is taken in the private folder and the -1 name in the shared one, so the
  // counter has to reach 2. A name free in one folder alone would not do, since sharing moves the
  // file to the other.
  write_file(project / ".mervoline/knowledge/d20151-release-needs-review.md", "x");
  write_file(project / "knowledge/d20151-release-needs-review-1.md", "x");
  EXPECT_EQ(free_fact_file_name(project, "d20151", "Release needs review"),
            "d20151-release-needs-review-2.md");
  // An empty slug still leaves the dash after the date part.
  EXPECT_EQ(free_fact_file_name(project, "d20151", "?!"), "d20151-.md");
}

TEST_F(FactFilesTest, PrivateFormOfASessionFact) {
  DigestProposal proposal;
  proposal.project = "Alpha";
  proposal.date = "d20151";
  // The fields are set by position: statement, kind, importance, quote, session id, then the ones
  // left empty. A field inserted among them would shift these values. The stray spaces, line
  // breaks and slash are there to be cleaned on writing.
  Fact fact{"  Release needs\ntwo reviewers. ",
            "decision",
            0.7,
            " we agreed\r\n  two reviewers  ",
            "abc/123 ążx-_9",
            {},
            {},
            {},
            {}};
  fact.label = "sesja 04.03 10:00 \u00b7 Claude Code";
  // The ids go through the same rules as clean_card_ids: the brackets come off, and "bad id" is
  // dropped for its space.
  fact.corrects = {"[card-1]", "bad id"};
  Result<std::string> name = write_session_fact_file(
      labels, workspace(), proposal, fact, "2025-03-04", std::string(" Anna  Nowak "), "single");
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(name.value(), "d20151-release-needs-two-reviewers.md");
  // The session id keeps ASCII letters, digits, dash and underscore, so "abc/123 ążx-_9" becomes
  // "abc123x-_9". The statement and author are folded to one line, but the quote keeps its lines,
  // each trimmed and given its own "> " even after a CRLF break.
  EXPECT_EQ(read_file(workspace() / "Alpha/.mervoline/knowledge" / name.value()),
            "---\nkind: decision\nimportance: 0.7\nsource_session: abc123x-_9\n"
            "source_label: sesja 04.03 10:00 \u00b7 Claude Code\ncorrects: card-1\n"
            "visibility: private\ncaptured: 2025-03-04\nauthor: Anna Nowak\norigin: single\n"
            "---\n\nRelease needs two reviewers.\n\n> we agreed\n> two reviewers\n");

  // No label, no author, an empty quote, a whole importance; the session
  // has no transcript, so it has no label either.
  Fact bare{"Builds run on Debian 12.", "reference", 1, "", "../x", {}, {}, {}, {}};
  name = write_session_fact_file(labels, workspace(), proposal, bare, "2025-03-04", std::nullopt,
                                 "bulk");
  ASSERT_TRUE(name.ok());
  // Missing values leave out their whole header line instead of writing an empty one, while an
  // empty quote still leaves a bare ">" with no space after it. The id "../x" is reduced to "x".
  EXPECT_EQ(read_file(workspace() / "Alpha/.mervoline/knowledge" / name.value()),
            "---\nkind: reference\nimportance: 1\nsource_session: x\nvisibility: private\n"
            "captured: 2025-03-04\norigin: bulk\n---\n\nBuilds run on Debian 12.\n\n>\n");

  // Joined to the workspace, this name would point outside it. It comes back as an error value and
  // not as an exception.
  proposal.project = "../Beta";
  EXPECT_EQ(write_session_fact_file(labels, workspace(), proposal, bare, "d", std::nullopt, "bulk")
                .error(),
            "bad_project_name");
}

TEST_F(FactFilesTest, SessionLabelsFromTheTranscript) {
  // An id with a slash or "..", or an empty one, gets no label at all, unlike a session whose
  // transcript merely lacks a usable time.
  EXPECT_EQ(agent_session_label(labels, "a/b"), std::nullopt);
  EXPECT_EQ(agent_session_label(labels, "a..b"), std::nullopt);
  EXPECT_EQ(agent_session_label(labels, ""), std::nullopt);
  const fs::path store = home() / ".claude/projects/-work-alpha";
  // The broken line and the unreadable timestamp are passed over, and the third line supplies the
  // date.
  write_file(store / "s1.jsonl",
             "not json\n{\"timestamp\":\"bad\"}\n"
             "{\"timestamp\":\"2025-03-04T10:05:00Z\"}\n");
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "{\"type\":\"user\"}\n";
  write_file(store / "s2.jsonl", lines + "{\"timestamp\":\"2025-03-04T10:05:00Z\"}\n");
  const std::optional<std::string> one = agent_session_label(labels, "s1");
  ASSERT_TRUE(one.has_value());
  // The clock time between the day and the suffix is not checked, so a change in how it is worked
  // out would not fail here.
  EXPECT_TRUE(one->starts_with("sesja 04.03 ") && one->ends_with(" \u00b7 Claude Code")) << *one;
  EXPECT_EQ(agent_session_label(labels, "s2"), "sesja \u00b7 Claude Code");
  // Cached for the run: the file going away changes nothing.
  fs::remove(store / "s1.jsonl");
  EXPECT_EQ(agent_session_label(labels, "s1"), one);
}

TEST_F(FactFilesTest, RemovingTheFileOfADecision) {
  const fs::path project = workspace() / "Alpha";
  write_file(project / ".mervoline/knowledge/k.md", "x");
  write_file(project / "knowledge/k.md", "y");
  // A decision without a file name has nothing to remove and succeeds.
  EXPECT_TRUE(
      remove_fact_file(workspace(), "Alpha", FactDecision{"reject", {}, 1, "single", {}}).ok());
  // The decision picks the folder: "share" removes the copy in knowledge and "keep" the private
  // one. Both files have the same name, so a mix-up of folders would show in the checks below.
  EXPECT_TRUE(
      remove_fact_file(workspace(), "Alpha", FactDecision{"share", "k.md", 1, "single", {}}).ok());
  EXPECT_FALSE(fs::exists(project / "knowledge/k.md"));
  EXPECT_TRUE(fs::exists(project / ".mervoline/knowledge/k.md"));
  EXPECT_TRUE(
      remove_fact_file(workspace(), "Alpha", FactDecision{"keep", "k.md", 1, "single", {}}).ok());
  EXPECT_FALSE(fs::exists(project / ".mervoline/knowledge/k.md"));
  // The file is already gone, and that counts as success, so a removal can be repeated.
  EXPECT_TRUE(
      remove_fact_file(workspace(), "Alpha", FactDecision{"keep", "k.md", 1, "single", {}}).ok());
  // Names that climb out of the folder, start with a dot or hold a backslash are refused, not
  // cleaned up.
  for (const char* bad : {"../k.md", ".k.md", "a\\k.md"}) {
    EXPECT_EQ(
        remove_fact_file(workspace(), "Alpha", FactDecision{"keep", bad, 1, "single", {}}).error(),
        "bad_fact_file");
  }
}

TEST_F(FactFilesTest, StatementsTheProjectHolds) {
  const fs::path project = workspace() / "Alpha";
  // The header and the quote line are skipped, so the statement is the first plain line after
  // them.
  write_file(project / "knowledge/a.md", "---\nkind: x\n---\n\n> quote\nShared fact\n");
  write_file(project / ".mervoline/knowledge/b.md", "Private fact\n");
  write_file(project / ".mervoline/knowledge/c.txt", "Not a fact\n");
  EXPECT_EQ(project_fact_statements(project),
            (std::vector<std::string>{"Shared fact", "Private fact"}));
}

TEST_F(FactFilesTest, ShareMovesTheFactAndListsIt) {
  const fs::path root = workspace();
  const fs::path project = root / "Alpha";
  write_file(project / ".mervoline/knowledge/f.md", "---\nvisibility: private\n---\n\nFact\n");
  ASSERT_TRUE(share_fact_file(lists, root, "Alpha", "f.md", "f.md", 42).ok());
  // The visibility line is rewritten in place and the time passed in is added after it; the body
  // stays as it was.
  EXPECT_EQ(read_file(project / "knowledge/f.md"),
            "---\nvisibility: team\nshared_at: 42\n---\n\nFact\n");
  EXPECT_FALSE(fs::exists(project / ".mervoline/knowledge/f.md"));
  EXPECT_EQ(read_shared_by_me(project), std::vector<std::string>{"knowledge/f.md"});

  // Here the private file is missing and the target also exists. The missing source is the error
  // reported, so it takes precedence.
  EXPECT_EQ(share_fact_file(lists, root, "Alpha", "f.md", "f.md", 42).error(), "fact_gone");
  EXPECT_EQ(share_fact_file(lists, root, "Alpha", "../f.md", "f.md", 42).error(), "bad_fact_file");
  // With a new private file under the same name, the target left by the first share blocks the
  // move. Neither a rename nor an overwrite happens, and the private text survives.
  write_file(project / ".mervoline/knowledge/f.md", "other");
  EXPECT_EQ(share_fact_file(lists, root, "Alpha", "f.md", "f.md", 43).error(), "fact_file_exists");
  EXPECT_EQ(read_file(project / ".mervoline/knowledge/f.md"), "other");

  add_shared_by_me(lists, project, "knowledge/g.md");
  // Adding a path that is already listed changes nothing, so one unlisting is enough to remove an
  // entry.
  add_shared_by_me(lists, project, "knowledge/g.md");
  unlist_shared_by_me(lists, project, "knowledge/f.md");
  EXPECT_EQ(read_shared_by_me(project), std::vector<std::string>{"knowledge/g.md"});
  // Unlisting an unknown path must leave the file unwritten, which the unchanged modification time
  // shows.
  const auto before = fs::last_write_time(project / ".mervoline/shared-by-me.json");
  unlist_shared_by_me(lists, project, "knowledge/none.md");
  EXPECT_EQ(fs::last_write_time(project / ".mervoline/shared-by-me.json"), before);
}

}  // namespace
}  // namespace mvl
