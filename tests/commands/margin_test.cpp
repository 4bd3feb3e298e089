// Sharing a private fact file of a project, also as the undo of keeping
// returned knowledge private.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Starts each test with a project Alpha holding one private fact, a.md, under its
// .mervoline/knowledge folder. Promotion moves such a fact to the project's knowledge folder.
class MarginCommandsTest : public test::WorkspaceShellTest {
 protected:
  void SetUp() override {
    // The base has to run first, because workspace() is used right after it.
    WorkspaceShellTest::SetUp();
    alpha_ = test::make_project(workspace(), "Alpha");
    write_file(alpha_ / ".mervoline/knowledge/a.md", "---\nvisibility: private\n---\n\nFact\n");
  }
  fs::path alpha_;
};

TEST_F(MarginCommandsTest, PromoteFactRefusesBadInput) {
  // The errors carry their own quotes because the answer is compared as raw JSON text. The second
  // case fails on a new name without .md, the third on a path in place of a file name, and the
  // last has a well-formed name with no file behind it. The last two leave out asName, which is
  // optional.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"project":"../inny","file":"a.md","asName":null})", "\"outside_workspace\""},
      {R"({"project":"Alpha","file":"a.md","asName":"wiedza"})", "\"bad_fact_file\""},
      {R"({"project":"Alpha","file":"../a.md"})", "\"bad_fact_file\""},
      {R"({"project":"Alpha","file":"b.md"})", "\"fact_gone\""},
  };
  for (const auto& [args, error] : cases) {
    const Answer answer = call("promote_fact", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.json, error) << args;
  }
  // No refused call may have moved or deleted the fact.
  EXPECT_TRUE(fs::exists(alpha_ / ".mervoline/knowledge/a.md"));
}

TEST_F(MarginCommandsTest, PromoteFactSharesAndLogs) {
  // The fact changes its name on the way: a.md leaves the private folder and arrives as wiedza.md.
  // The log title below is the new name without its extension.
  ASSERT_TRUE(call("promote_fact", R"({"project":"Alpha","file":"a.md","asName":"wiedza.md"})").ok);
  EXPECT_FALSE(fs::exists(alpha_ / ".mervoline/knowledge/a.md"));
  // The file was written with visibility private, so the move also has to rewrite its header.
  EXPECT_NE(read_file(alpha_ / "knowledge/wiedza.md").find("visibility: team"), std::string::npos);
  // The newest entry comes first in the list.
  const json::Value entry = value_of(call("activity_list"))[0];
  EXPECT_EQ(entry["kind"], "fact_promote");
  EXPECT_EQ(entry["title"], "wiedza");
  EXPECT_EQ(entry["target"], (alpha_ / "knowledge/wiedza.md").string());
  // A plain promotion offers no undo of its own.
  EXPECT_FALSE(entry.contains("undo"));
  // A private fact with the same name as one already shared is refused, so the shared text is
  // never overwritten.
  write_file(alpha_ / ".mervoline/knowledge/wiedza.md", "---\nvisibility: private\n---\n\nInny\n");
  EXPECT_EQ(call("promote_fact", R"({"project":"Alpha","file":"wiedza.md"})").json,
            "\"fact_file_exists\"");
}

// Walks a fact out and back: promoted to team, kept private again, then shared once more by the
// undo that the second step logged.
TEST_F(MarginCommandsTest, PromoteFactUndoesKeepingPrivate) {
  ASSERT_TRUE(call("promote_fact", R"({"project":"Alpha","file":"a.md"})").ok);
  ASSERT_TRUE(
      call("keep_returned_private", R"({"project":"Alpha","relPath":"knowledge/a.md"})").ok);
  // The undo is a command name with its arguments, sent back just as the log holds them, without
  // building them anew here.
  const json::Value undo = value_of(call("activity_list"))[0]["undo"];
  ASSERT_EQ(undo["cmd"], "promote_fact");
  ASSERT_TRUE(call("promote_fact", json::dump_compact(undo["args"])).ok);
  EXPECT_TRUE(fs::exists(alpha_ / "knowledge/a.md"));
  const json::Value entries = value_of(call("activity_list"));
  // The keep entry is closed; no new "fact_promote" entry came on top.
  EXPECT_EQ(entries[0]["kind"], "returned_keep");
  EXPECT_TRUE(entries[0].contains("undone_at"));
  EXPECT_EQ(entries[1]["kind"], "fact_promote");
  EXPECT_EQ(entries.size(), 2u);
}

// Builds the arguments the document commands share: the file, then the extra fields of each test.
// An extra field called file would replace the path.
std::string file_args(const fs::path& doc,
                      std::initializer_list<std::pair<const char*, json::Value>> more) {
  json::Value v{{"file", doc.string()}};
  for (const auto& [k, value] : more) v[k] = value;
  return json::dump_compact(v);
}

TEST_F(MarginCommandsTest, DocTaskAddsOnceAndUndoesItsOwnLine) {
  const fs::path doc = alpha_ / "notes/plan.md";
  write_file(doc, "Akapit\n");
  write_file(alpha_ / "TASKS.md",
             "# Zadania\r\n\r\n## Do zrobienia\r\n- [ ] Inne\r\n\r\n## Zrobione\r\n");
  const json::Value ctx = value_of(call("margin_context", file_args(doc, {})));
  EXPECT_EQ(ctx["project"], "Alpha");
  EXPECT_EQ(ctx["relPath"], "notes/plan.md");
  EXPECT_EQ(ctx["hasTasks"], true);

  // The text goes in with two spaces and comes back with one. Because the text is normalised
  // before it is stored, the second call, written with one space, counts as the same task and is
  // refused with its line number.
  const json::Value receipt =
      value_of(call("add_doc_task", file_args(doc, {{"text", "Sprawdź  budżet"}})));
  EXPECT_EQ(receipt["text"], "Sprawdź budżet");
  EXPECT_EQ(receipt["column"], "Do zrobienia");
  EXPECT_EQ(receipt["line"], 5);
  EXPECT_EQ(call("add_doc_task", file_args(doc, {{"text", "Sprawdź budżet"}})).json,
            "\"task_exists_at: 5\"");

  // The user ticks the task and copies it above: undo removes the line it
  // added, not the first one with the same text.
  std::string board = read_file(alpha_ / "TASKS.md");
  // Both marks are five characters long, so nothing else on the board shifts.
  board.replace(board.find("- [ ] Sprawdź budżet"), 5, "- [x]");
  write_file(alpha_ / "TASKS.md", board);
  // The ticked copy does not block a new one: only an open task with this text counts as a
  // duplicate.
  const json::Value again =
      value_of(call("add_doc_task", file_args(doc, {{"text", "Sprawdź budżet"}})));
  // Undo takes the line number from the receipt together with the text.
  ASSERT_TRUE(
      call("undo_doc_task", file_args(doc, {{"line", again["line"]}, {"text", "Sprawdź budżet"}}))
          .ok);
  const std::string after = read_file(alpha_ / "TASKS.md");
  EXPECT_NE(after.find("- [x] Sprawdź budżet"), std::string::npos);
  EXPECT_EQ(after.find("- [ ] Sprawdź budżet"), std::string::npos);
  // The board started with CRLF ends; once the commands have rewritten it, only LF is left.
  EXPECT_EQ(after.find('\r'), std::string::npos);

  // Two refusals kept apart: a file inside the workspace but in no project, and a path outside the
  // workspace altogether.
  const fs::path loose = workspace() / "luzem.md";
  write_file(loose, "x\n");
  EXPECT_EQ(call("add_doc_task", file_args(loose, {{"text", "a"}})).json,
            "\"file_outside_project\"");
  EXPECT_EQ(call("add_doc_task", file_args("/etc/passwd", {{"text", "a"}})).json,
            "\"Path outside workspace\"");
}

// Saves a statement from a document as a shared fact, then checks that undo deletes it only while
// its content is what was saved.
TEST_F(MarginCommandsTest, DocFactSharesWithoutIdentityAndKeepsEditedFacts) {
  const fs::path doc = alpha_ / "notes/plan.md";
  write_file(doc, "Akapit\n");
  EXPECT_EQ(call("save_doc_fact", file_args(doc, {{"statement", "x"},
                                                  {"paragraph", 1},
                                                  {"decision", "reject"},
                                                  {"supersedes", nullptr}}))
                .json,
            "\"unknown_decision: reject\"");
  // The receipt carries what undo needs later: the file name, the path relative to the project and
  // a hash of the content.
  const json::Value receipt =
      value_of(call("save_doc_fact", file_args(doc, {{"statement", "Budżet to 10 tys."},
                                                     {"paragraph", 3},
                                                     {"decision", "share"},
                                                     {"supersedes", nullptr}})));
  const std::string rel = receipt["path"].get<std::string>();
  ASSERT_TRUE(rel.starts_with("knowledge/"));
  const std::string text = read_file(alpha_ / rel);
  EXPECT_NE(text.find("visibility: team"), std::string::npos);
  // A shared fact must not say who wrote it; the source line below names just the document and the
  // paragraph from the arguments.
  EXPECT_EQ(text.find("author:"), std::string::npos);
  EXPECT_NE(text.find("> notes/plan.md, ¶3"), std::string::npos);

  // One added line changes the hash, so undo has to leave the file and the user's words in it.
  write_file(alpha_ / rel, text + "Dopisek\n");
  const json::Value undo{{"file", doc.string()},
                         {"name", receipt["file"]},
                         {"decision", "share"},
                         {"hash", receipt["hash"]}};
  EXPECT_EQ(call("undo_doc_fact", json::dump_compact(undo)).json, "\"file_changed: " + rel + "\"");
  // A null hash must not work as a way past the comparison: the edited file is still refused.
  json::Value no_hash = undo;
  no_hash["hash"] = nullptr;
  EXPECT_EQ(call("undo_doc_fact", json::dump_compact(no_hash)).json,
            "\"file_changed: " + rel + "\"");
  EXPECT_TRUE(fs::exists(alpha_ / rel));
  // Putting the saved text back makes the hash match again, and the same undo now deletes the
  // file.
  write_file(alpha_ / rel, text);
  ASSERT_TRUE(call("undo_doc_fact", json::dump_compact(undo)).ok);
  EXPECT_FALSE(fs::exists(alpha_ / rel));
}

// A null sphere leaves the field out, to test a missing argument, while a null limit is sent as
// null, to test the default.
std::string candidate_args(const fs::path& file, std::string_view text, json::Value sphere,
                           json::Value limit) {
  json::Value v = json::Value::object();
  v["file"] = file.string();
  v["text"] = std::string(text);
  if (!sphere.is_null()) v["sphere"] = sphere;
  v["limit"] = limit;
  return json::dump_compact(v);
}

TEST_F(MarginCommandsTest, KnowledgeCandidatesCapTheLimitAndKeepCardsToTheSphere) {
  const fs::path doc = alpha_ / "knowledge" / "own.md";
  write_file(doc, "# Rollout\n\nRollout plan\n");
  // Eight matching notes, more than the most the command returns, so that the cap shows.
  for (int i = 0; i < 8; ++i) {
    write_file(alpha_ / "knowledge" / ("n" + std::to_string(i) + ".md"),
               "# Rollout " + std::to_string(i) + "\n\nRollout steps\n");
  }
  const fs::path team = workspace() / ".mervoline/knowledge/Team";
  // The card lies in collection 4 inside the Team folder. That id is enabled below, so the sphere
  // flag alone decides whether the card appears.
  write_file(team / ".config", R"({"id":1})");
  write_file(team / "C" / ".config", R"({"id":4,"name":"Cards"})");
  write_file(team / "C" / "c1.md",
             "---\nid: c1\nimportance: 0.9\n---\n\n# Rollout card\n\nRollout\n");
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.enabled_collection_ids = {4};
                return true;
              }).ok());

  // Returns the kind of each candidate, and checks on every call that the document being edited is
  // not offered to itself.
  const auto kinds = [&](const std::string& args) {
    const json::Value list = value_of(call("knowledge_candidates", args));
    std::vector<std::string> out;
    for (const json::Value& c : list) {
      EXPECT_NE(c["id"], "knowledge/own.md");
      out.push_back(c["kind"].get<std::string>());
    }
    return out;
  };
  // Both an oversized limit and a null one end at six: 50 is cut down, and null takes the default.
  for (const json::Value& limit : {json::Value(50), json::Value(nullptr)}) {
    EXPECT_EQ(kinds(candidate_args(doc, "rollout", false, limit)).size(), 6u);
  }
  EXPECT_EQ(kinds(candidate_args(doc, "rollout", false, 3)).size(), 3u);
  EXPECT_TRUE(kinds(candidate_args(doc, "rollout", false, 0)).empty());
  // The query matches the card's title, so its absence here comes from the flag and not from a
  // poor match.
  const std::vector<std::string> none_from_sphere =
      kinds(candidate_args(doc, "rollout card", false, 6));
  EXPECT_EQ(std::count(none_from_sphere.begin(), none_from_sphere.end(), "card"), 0);
  const std::vector<std::string> with_sphere = kinds(candidate_args(doc, "rollout card", true, 6));
  EXPECT_EQ(std::count(with_sphere.begin(), with_sphere.end(), "card"), 1);

  // The sphere has no default: leaving it out fails the call.
  EXPECT_FALSE(call("knowledge_candidates", candidate_args(doc, "x", nullptr, 6)).ok);
  const Answer outside =
      call("knowledge_candidates", candidate_args(dir() / "elsewhere.md", "rollout", false, 6));
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.json, "\"Path outside workspace\"");
}

}  // namespace
}  // namespace mvl
