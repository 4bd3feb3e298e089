// Returned knowledge: the stored returns, the selection of what is shown,
// dismissals, the task text and taking a shared fact back.
#include <gtest/gtest.h>

#include <thread>

#include "curation/returned.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The reason is fixed to "why". The three empty members at the end are by, statement and card,
// which are written as null.
ReturnedEntry entry(std::string kind, std::string rel, std::string at) {
  return ReturnedEntry{std::move(kind), std::move(rel), "why", std::move(at), {}, {}, {}};
}

class ReturnedTest : public test::TempDirTest {
 protected:
  // Dismissals of one test must share this lock, as it is what keeps their updates of the same
  // file apart.
  KnowledgeListsLock lists;
  fs::path project(const std::string& name) {
    const fs::path dir = workspace() / name;
    write_file(dir / "_project.md", "---\nstatus: active\n---\n");
    return dir;
  }
};

// Refused are empty segments (a doubled or trailing slash), "..", a leading slash and backslashes.
// A single "." segment is fine, as it cannot lead out of the folder.
TEST(ReturnedPaths, SafeRelativePaths) {
  for (const char* bad :
       {"", "../x.md", "/x.md", "knowledge\\x.md", "knowledge//x.md", "a/", "a/../b"}) {
    EXPECT_FALSE(is_safe_rel_path(bad)) << bad;
  }
  for (const char* good : {"x.md", "knowledge/x.md", "./a/b.md"})
    EXPECT_TRUE(is_safe_rel_path(good)) << good;
}

TEST(ReturnedTask, TextOfATask) {
  ReturnedEntry e = entry("file", "knowledge/a.md", "t");
  // Brackets are removed from the reason, so the task text holds no wiki link of its own.
  e.reason = "fix the [[card]] link";
  EXPECT_EQ(returned_task_text(e), "Popraw knowledge/a.md \u2014 kurator: fix the card link");
  e.reason = "  one\r\ntwo `code` ";
  // Outer blanks and backticks go, and the line feed becomes a space, which keeps the task on one
  // list line.
  EXPECT_EQ(returned_task_text(e), "Popraw knowledge/a.md \u2014 kurator: one\r two code");
  // The limit of 140 applies to the reason alone. The words before it are not counted.
  e.reason = std::string(300, 'x');
  EXPECT_EQ(returned_task_text(e),
            "Popraw knowledge/a.md \u2014 kurator: " + std::string(140, 'x'));
}

// Selection happens when entries are read: bad paths are accepted by the save and left out of the
// result later.
TEST_F(ReturnedTest, SelectionStoreAndDismissal) {
  const fs::path alpha = project("Alpha");
  const fs::path beta = project("Beta");
  // Matches the alias "anna": quotes, outer spaces, the @ and letter case are ignored when authors
  // are compared.
  write_file(alpha / "knowledge/mine.md", "---\nauthor: \" @Anna \"\n---\nFact\n");
  write_file(alpha / "knowledge/listed.md", "no front matter\n");
  // Neither written by the signed-in user nor on the shared list, so this fact is never shown.
  // Entries of kind "file" need no such link to the user.
  write_file(alpha / "knowledge/theirs.md", "---\nauthor: bob\n---\n");
  write_file(alpha / "docs/plan.md", "plan\n");
  // A folder with a fact-like name: the path exists, but it is no regular file and its entry is
  // dropped.
  fs::create_directories(alpha / "knowledge/folder.md");
  write_file(alpha / ".mervoline/shared-by-me.json", R"(["knowledge/listed.md"])");
  // The entries that must not show have the latest date, so one that slipped through would come
  // first in the results.
  ASSERT_TRUE(save_curation_returned(alpha,
                                     {
                                         entry("fact", "knowledge/mine.md", "2024-05-01"),
                                         entry("fact", "knowledge/listed.md", "2024-05-01"),
                                         entry("fact", "knowledge/theirs.md", "2024-05-01"),
                                         entry("file", "docs/plan.md", "2024-05-01"),
                                         entry("file", "../x.md", "2024-05-03"),
                                         entry("file", "/x.md", "2024-05-03"),
                                         entry("file", "knowledge//mine.md", "2024-05-03"),
                                         entry("file", "knowledge/folder.md", "2024-05-03"),
                                         entry("file", "knowledge/gone.md", "2024-05-03"),
                                     })
                  .ok());
  write_file(beta / "b.md", "b\n");
  ASSERT_TRUE(save_curation_returned(beta, {entry("file", "b.md", "2024-05-02")}).ok());
  // Pins the stored format, with the key relPath, nulls for unset members and no newline at the
  // end.
  EXPECT_EQ(
      read_file(beta / ".mervoline/curation-returned.json"),
      "[\n  {\n    \"kind\": \"file\",\n    \"relPath\": \"b.md\",\n    \"reason\": \"why\",\n"
      "    \"at\": \"2024-05-02\",\n    \"by\": null,\n    \"statement\": null,\n"
      "    \"card\": null\n  }\n]");

  auto rel_paths = [&](const std::vector<std::string>& aliases) {
    std::vector<std::string> out;
    for (const ReturnedItem& item : collect_returned_items(workspace(), aliases)) {
      out.push_back(item.project + ":" + item.rel_path);
    }
    return out;
  };
  // Newest `at` first across projects, which puts Beta on top. The Alpha entries share a date and
  // keep their stored order.
  EXPECT_EQ(rel_paths({"anna"}),
            (std::vector<std::string>{"Beta:b.md", "Alpha:knowledge/mine.md",
                                      "Alpha:knowledge/listed.md", "Alpha:docs/plan.md"}));
  // Nobody signed in: facts only when on the shared list.
  EXPECT_EQ(rel_paths({}), (std::vector<std::string>{"Beta:b.md", "Alpha:knowledge/listed.md",
                                                     "Alpha:docs/plan.md"}));
  const ReturnedItem first = collect_returned_items(workspace(), {}).front();
  EXPECT_EQ(first.path, (beta / "b.md").string());

  ASSERT_TRUE(dismiss_returned_entry(lists, beta, "file", "b.md", "2024-05-02").ok());
  // Dismissing again succeeds and adds no second key. The key joins kind, path and `at`, so the
  // same file returned at another time has a key of its own.
  ASSERT_TRUE(dismiss_returned_entry(lists, beta, "file", "b.md", "2024-05-02").ok());
  EXPECT_EQ(read_file(beta / ".mervoline/curation-returned-dismissed.json"),
            R"(["file|b.md|2024-05-02"])");
  // The entry is still in the returned file. The dismissed list is what hides it.
  EXPECT_TRUE(project_returned_items("Beta", beta, {}).empty());

  // An empty answer removes the file; a missing file stays missing.
  ASSERT_TRUE(save_curation_returned(beta, {}).ok());
  EXPECT_FALSE(fs::exists(beta / ".mervoline/curation-returned.json"));
  ASSERT_TRUE(save_curation_returned(beta, {}).ok());
  // One entry without `at` spoils the whole file.
  write_file(
      alpha / ".mervoline/curation-returned.json",
      R"([{"kind":"file","relPath":"docs/plan.md","reason":"r","at":"1"},{"kind":"file","relPath":"docs/plan.md","reason":"r"}])");
  // The first entry is valid on its own, yet nothing is shown, since the file is read as a whole
  // or not at all.
  EXPECT_TRUE(project_returned_items("Alpha", alpha, {"anna"}).empty());
}

// Each dismissal reads the list, adds a key and writes the list back. Without the shared lock two
// threads could start from the same list and one key would be lost.
TEST_F(ReturnedTest, ConcurrentDismissalsKeepEveryKey) {
  const fs::path alpha = project("Alpha");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      (void)dismiss_returned_entry(lists, alpha, "file", "f" + std::to_string(i), "t");
    });
  }
  // All threads must end before the count, and before the fixture's lock is destroyed.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(read_dismissed_returned(alpha).size(), 8u);
}

TEST_F(ReturnedTest, UnshareTakesTheFactBack) {
  const fs::path alpha = project("Alpha");
  write_file(alpha / "knowledge/a.md",
             "---\r\nvisibility: team\r\nshared_at: 5\r\n---\r\n\r\nFact\r\n");
  // a.md and a-1.md are taken in the private folder, so the fact gets the next free number,
  // a-2.md, and neither existing file is overwritten.
  write_file(alpha / ".mervoline/knowledge/a.md", "x");
  write_file(alpha / ".mervoline/knowledge/a-1.md", "x");
  Result<fs::path> moved = unshare_knowledge_file(alpha, "knowledge/a.md");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved.value(), alpha / ".mervoline/knowledge/a-2.md");
  // Moving also rewrites the text: visibility turns private, shared_at goes away and CRLF line
  // ends become LF.
  EXPECT_EQ(read_file(moved.value()), "---\nvisibility: private\n---\n\nFact\n");
  EXPECT_FALSE(fs::exists(alpha / "knowledge/a.md"));
  // Wrong folder, wrong extension, and a path that starts in knowledge/ but climbs out of it all
  // give the same error.
  for (const char* bad : {"notes/a.md", "knowledge/a.txt", "knowledge/../x.md"}) {
    EXPECT_EQ(unshare_knowledge_file(alpha, bad).error(), "not_fact_file") << bad;
  }
}

}  // namespace
}  // namespace mvl
