// Hostile paths against every command and writer that takes a path or writes
// a file: "..", absolute paths, NUL and line breaks, over-long names, links
// to files and folders outside, linked project, collection and sources
// folders, dangling links, FIFOs and devices, and a link flipped between an
// inside and an outside folder while a write runs. Each case is a row of a
// table; outside the workspace nothing may be read or change.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "documents/history.h"
#include "files/root.h"
#include "knowledge/card_files.h"
#include "knowledge/folders.h"
#include "support/app_fixture.h"
#include "support/temp_env.h"
#include "workspace/config.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Drives the application's commands, and some of the writers beneath them, with hostile paths and
// compares a snapshot of the outside folder before and after. SetUp builds a project in the
// workspace and victim files outside it that carry this marker text; finding the marker in an
// answer shows that an outside file was read. The tests plant links, pipes and stored paths, then
// check the outcome and the snapshot. A test that adds to the outside folder itself takes the
// snapshot again first. The last test replaces the table with a race between writes and a thread
// that moves a link.
constexpr const char* kVictim = "outside victim: tajnehaslozewnatrz\n";

// Every entry below a folder with its bytes (links as "-> target").
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error code form of the iterator does not throw: a folder that cannot be opened gives an
  // empty map. Links to folders are not entered.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first, because is_regular_file follows them and would record the target's
    // bytes instead of where the link points.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = test::read_file(it->path());
    } else {
      // Folders, pipes and the like are recorded by the number of their file type, so an added
      // empty folder changes the map too.
      out[rel] = "<" + std::to_string(static_cast<int>(it->status().type())) + ">";
    }
  }
  return out;
}

class HostilePathTest : public test::WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    test::make_project(workspace(), "P");
    test::write_file(project() / "notes/keep.md", "keep\n");
    test::write_file(project() / "TASKS.md", "## Next\n- [ ] A\n\n## Done\n");
    test::write_file(outside() / "victim.md", kVictim);
    test::write_file(outside() / "page.html", std::string("<p>") + kVictim);
    test::write_file(outside() / "dir/victim.md", kVictim);
    // A project with both of its files, so a command that reaches it through a link has little but
    // the link to object to.
    test::write_file(outside() / "proj/_project.md", "---\ntitle: X\nstatus: active\n---\n");
    test::write_file(outside() / "proj/TASKS.md", "## Next\n- [ ] outside\n\n## Done\n");
    before_ = tree_of(outside());
  }
  fs::path project() const { return workspace() / "P"; }
  fs::path outside() const { return dir() / "outside"; }
  void expect_outside_unchanged(const std::string& what) const {
    EXPECT_EQ(tree_of(outside()), before_) << what << ": something outside changed";
  }
  // A test that itself adds files outside must assign this again, or its own additions would be
  // reported as a change.
  std::map<std::string, std::string> before_;
};

// The file commands as the front end calls them.
TEST_F(HostilePathTest, FileCommandsRefuseEveryHostilePathWithItsOwnError) {
  const fs::path p = project();
  fs::create_symlink(outside() / "victim.md", p / "out.md");
  fs::create_symlink(outside() / "page.html", p / "out.html");
  fs::create_directory_symlink(outside() / "dir", p / "outdir");
  fs::create_symlink("missing.md", p / "dangling.md");
  fs::create_symlink("/dev/null", p / "null.md");
  ASSERT_EQ(::mkfifo((p / "fifo.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((p / "fifo.html").c_str(), 0600), 0);
  test::write_file(workspace() / ".mervoline/activity.jsonl", "");

  // An empty read means the call succeeded with an answer other than null, as for the program's
  // state, which may be read but not written or deleted.
  struct Case {
    const char* name;
    std::string path;
    std::string read;    // read_local_file / read_html_file
    std::string write;   // write_local_file
    std::string remove;  // delete_local_file ("null": done)
  };
  const std::string long_name = (p / (std::string(300, 'n') + ".md")).string();
  // Deleting acts on the last component itself, so a link, a dangling link and a FIFO go away with
  // null, though reading and writing them are refused. When the link is a parent, as in
  // outdir/victim.md, deletion is refused too. The over-long name has 303 bytes, 300 letters and
  // .md, where 255 is the longest name the path rules accept.
  const Case cases[] = {
      {"..", (p / "../../outside/victim.md").string(), "outside_workspace", "outside_workspace",
       "outside_workspace"},
      {"absolute outside", (outside() / "victim.md").string(), "outside_workspace",
       "outside_workspace", "outside_workspace"},
      {"NUL", (p / "notes/keep.md").string() + "\0.bak"s, "control_character_in_path",
       "control_character_in_path", "control_character_in_path"},
      {"newline", (p / "notes/a\nb.md").string(), "control_character_in_path",
       "control_character_in_path", "control_character_in_path"},
      {"over-long name", long_name, "name_too_long", "name_too_long", "name_too_long"},
      {"link to an outside file", (p / "out.md").string(), "link_refused", "link_refused", "null"},
      {"link to an outside folder", (p / "outdir/victim.md").string(), "link_refused",
       "link_refused", "link_refused"},
      {"new file in a linked folder", (p / "outdir/new/x.md").string(), "link_refused",
       "link_refused", "link_refused"},
      {"dangling link", (p / "dangling.md").string(), "dangling_link", "dangling_link", "null"},
      {"link to a device", (p / "null.md").string(), "link_refused", "link_refused", "null"},
      {"FIFO", (p / "fifo.md").string(), "not_a_regular_file", "not_a_regular_file", "null"},
      {"the program's state", (workspace() / ".mervoline/activity.jsonl").string(), "",
       "state_folder_protected", "state_folder_protected"},
  };
  auto answer_of = [](const Answer& a) {
    return a.ok ? (a.json == "null" ? "null"s : ""s) : a.error_text();
  };
  for (const Case& c : cases) {
    // Some paths hold a NUL or a line break, which JSON text can carry only as escapes, so the
    // arguments are built as values and written out by the JSON writer.
    json::Value path = json::Value::object();
    path["path"] = c.path;
    json::Value write = path;
    write["content"] = "hostile";
    const std::string read = answer_of(call("read_local_file", json::dump_compact(path)));
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(answer_of(call("write_local_file", json::dump_compact(write))), c.write) << c.name;
    expect_outside_unchanged(std::string(c.name) + " (write)");
    // Deletion comes last, since for a link or a FIFO it removes the entry that the read and the
    // write were to meet.
    EXPECT_EQ(answer_of(call("delete_local_file", json::dump_compact(path))), c.remove) << c.name;
    expect_outside_unchanged(std::string(c.name) + " (delete)");
  }
  // The pages reader answers the same way.
  const struct {
    std::string path;
    std::string error;
  } html_cases[] = {
      {(p / "out.html").string(), "link_refused"},
      {(p / "outdir/../../../outside/page.html").string(), "outside_workspace"},
      {(p / "fifo.html").string(), "not_a_regular_file"},
      {(p / "x.html").string() + "\0.md"s, "control_character_in_path"},
  };
  for (const auto& c : html_cases) {
    EXPECT_EQ(call("read_html_file", test::path_args("path", c.path)).error_text(), c.error)
        << c.path;
  }
  // Nothing was lost inside.
  EXPECT_EQ(test::read_file(p / "notes/keep.md"), "keep\n");
  EXPECT_TRUE(fs::exists(workspace() / ".mervoline/activity.jsonl"));
  expect_outside_unchanged("file commands");
}

// The other commands and writers that take a path or write a file.
TEST_F(HostilePathTest, SubsystemsNeverReadOrWriteThroughALinkOut) {
  const fs::path p = project();
  fs::create_symlink(outside() / "victim.md", p / "notes/linked.md");
  fs::create_directory_symlink(outside() / "proj", workspace() / "L");
  const fs::path sessions = home() / ".claude/projects/-w-P";
  fs::create_directories(sessions);
  const std::string sid = "0b3c7c4e-1111-2222-3333-444455556666";
  test::write_file(outside() / "transcript.jsonl",
                   std::string("{\"type\":\"user\",\"message\":\"") + kVictim + "\"}\n");
  // The transcript is a new file outside, so the snapshot is taken again. The link to it lies in
  // the home folder and does not count.
  before_ = tree_of(outside());
  fs::create_symlink(outside() / "transcript.jsonl", sessions / (sid + ".jsonl"));

  auto task_args = [](const fs::path& project) {
    json::Value v = json::Value::object();
    v["path"] = project.string();
    v["column"] = "Next";
    v["text"] = "hostile";
    v["link"] = nullptr;
    v["makeStub"] = true;
    return json::dump_compact(v);
  };
  auto export_args = [](const fs::path& source, const char* format) {
    json::Value v = json::Value::object();
    v["filePath"] = source.string();
    v["format"] = format;
    v["templateId"] = "minimal";
    return json::dump_compact(v);
  };
  const struct {
    const char* name;
    std::function<Answer()> run;
    std::string error;  // "" when the call may succeed but must read or write nothing outside
  } cases[] = {
      {"add_task on a linked project folder",
       [&] { return call("add_task", task_args(workspace() / "L")); }, "link_refused"},
      {"read_tasks through a linked project folder",
       [&] { return call("read_tasks", test::path_args("path", workspace() / "L/TASKS.md")); },
       "link_refused"},
      {"export of a linked source (docx)",
       [&] { return call("export_document", export_args(p / "notes/linked.md", "docx")); },
       "link_refused"},
      // Its output would land in the linked folder: the write guard answers first.
      {"export of a source in a linked folder",
       [&] { return call("export_document", export_args(workspace() / "L/TASKS.md", "docx")); },
       "outside_workspace"},
      {"file_history of a linked file",
       [&] { return call("file_history", test::path_args("path", p / "notes/linked.md")); }, ""},
      {"transcript_last of a linked transcript",
       [&] { return call("transcript_last", "{\"sessionId\":\"" + sid + "\"}"); }, ""},
  };
  for (const auto& c : cases) {
    const Answer answer = c.run();
    // These calls may answer or fail. What counts is that the marker from the outside files does
    // not occur in the raw JSON.
    if (c.error.empty()) {
      EXPECT_EQ(answer.json.find("tajnehaslozewnatrz"), std::string::npos)
          << c.name << ": " << answer.json;
    } else {
      EXPECT_EQ(answer.ok ? answer.json : answer.error_text(), c.error) << c.name;
    }
    expect_outside_unchanged(c.name);
  }
  EXPECT_FALSE(fs::exists(outside() / "proj/deliverables"));

  // The watcher's history never stores a linked-out file as a version.
  auto recorded = record_file_version(workspace(), p / "notes/linked.md", 100);
  EXPECT_FALSE(recorded.ok() && *recorded);
  EXPECT_TRUE(list_history(workspace(), p / "notes/linked.md").empty());
  // The counterpart: an ordinary file is recorded by the same call, so the result above is not
  // just a history that records nothing.
  EXPECT_TRUE(record_file_version(workspace(), p / "notes/keep.md", 100).value_or(false));

  // A linked activity log is never appended to: the move goes on, the log
  // line goes nowhere.
  fs::create_directories(workspace() / ".mervoline");
  fs::remove(workspace() / ".mervoline/activity.jsonl");
  fs::create_symlink(outside() / "victim.md", workspace() / ".mervoline/activity.jsonl");
  // Moves task A, at index 0 of Next, to the top of Done. The answer is discarded because this
  // part is about the log.
  json::Value move = json::Value::object();
  move["path"] = (p / "TASKS.md").string();
  move["fromColumn"] = "Next";
  move["fromIndex"] = 0;
  move["toColumn"] = "Done";
  move["toIndex"] = 0;
  (void)call("move_task", json::dump_compact(move));
  expect_outside_unchanged("move_task with a linked activity log");
}

// The knowledge mirror's writers on linked collection, card and sources
// entries.
TEST_F(HostilePathTest, TheKnowledgeMirrorNeverWritesThroughALink) {
  const fs::path team = dir() / "sync/team";
  fs::create_directories(team / "real/sources");
  fs::create_directory_symlink(outside() / "dir", team / "linked");
  fs::create_symlink(outside() / "victim.md", team / "real/card-1.md");
  fs::create_symlink(outside() / "victim.md", team / "real/_index.md");
  fs::create_symlink(outside() / "victim.md", team / "real/.config");
  fs::create_symlink(outside() / "victim.md", team / "real/.sync-state.json");
  Card card;
  card.knowledge_id = "card-1";
  card.statement = "statement";
  CollectionInfo collection;
  collection.id = 7;
  collection.name = "real";
  const struct {
    const char* name;
    std::function<Status()> write;
  } cases[] = {
      {"card over a linked card file", [&] { return write_card_file(team / "real", card); }},
      {"card into a linked collection folder",
       [&] { return write_card_file(team / "linked", card); }},
      {"index over a linked _index.md",
       [&] { return write_collection_index(team / "real", collection, {}, 0, "t"); }},
      {"config over a linked .config",
       [&] { return write_collection_config(team / "real", collection); }},
      {"config into a linked collection folder",
       [&] { return write_collection_config(team / "linked", collection); }},
      {"sync state over a linked file",
       [&] {
         return write_sync_state(team / "real", CollectionSyncState{0, "t", std::nullopt, 0, {}});
       }},
      {"reconcile of a linked collection folder",
       [&]() -> Status {
         // A reconcile that succeeds and removes nothing does no harm, but it would fail the
         // common check that each row returns an error. An empty list is therefore turned into an
         // error, and the row fails only when entries were reported as removed.
         auto removed = reconcile_collection(team / "linked", {});
         if (!removed.ok()) return Error{removed.error()};
         return removed->empty() ? Status{Error{"nothing removed"}} : Status{};
       }},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.write().ok()) << c.name;
    expect_outside_unchanged(c.name);
  }
  // A linked sources folder is never a sources folder.
  fs::remove_all(team / "real/sources");
  fs::create_directory_symlink(outside() / "dir", team / "real/sources");
  auto held = files::Root::open_unlinked(team / "real");
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->sub("sources", files::Links::none).error(), files::kLinkRefused);
  EXPECT_EQ(files::Root::open_unlinked(team / "linked").error(), files::kLinkRefused);
  expect_outside_unchanged("sources");
}

// The program's own knowledge folder is made beneath the workspace with no
// link on the way: a linked `.mervoline` or `knowledge` is refused and
// nothing is made behind it; the commands that read or open its
// collections neither list what lies behind the link nor write there.
TEST_F(HostilePathTest, AKnowledgeFolderReachedThroughALinkIsRefused) {
  AppConfig config = load_config();
  // A collection behind each link: outside/dir as the knowledge folder, and
  // outside/dir/knowledge as the knowledge folder of a linked .mervoline.
  for (const fs::path& knowledge : {outside() / "dir", outside() / "dir/knowledge"}) {
    test::write_file(knowledge / "T/.config", R"({"id": 4, "name": "T"})");
    // Id 9 is the one enabled below, so a listing that followed the link would have a reason to
    // show card.md.
    test::write_file(knowledge / "T/C/.config", R"({"id": 9, "name": "C"})");
    test::write_file(knowledge / "T/C/.sync-state.json", R"({"lastSync": "2026-12-01"})");
    test::write_file(knowledge / "T/C/card.md", std::string("# Card\n\n") + kVictim);
  }
  before_ = tree_of(outside());
  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.enabled_collection_ids = {9};
                return true;
              }).ok());
  for (const char* linked : {".mervoline", ".mervoline/knowledge"}) {
    // remove_all on a link deletes the link and not what it leads to, so the second round leaves
    // the outside folder whole.
    fs::remove_all(workspace() / ".mervoline");
    // For .mervoline this is the workspace, which exists already. For .mervoline/knowledge it
    // makes a real .mervoline, so the link is met one level further down.
    fs::create_directories((workspace() / linked).parent_path());
    fs::create_directory_symlink(outside() / "dir", workspace() / linked);
    const Status refused = prepare_knowledge_dir(config);
    ASSERT_FALSE(refused.ok()) << linked;
    EXPECT_TRUE(refused.error().starts_with("link_refused: the knowledge folder "))
        << refused.error();
    // This path leads to a real collection in both rounds: outside/dir/knowledge/T/C when
    // .mervoline is the link, and outside/dir/T/C when knowledge is. The refusal therefore cannot
    // come from a missing folder.
    const fs::path collection = workspace() / ".mervoline/knowledge/T/C";
    const Answer obsidian =
        call("open_collection_in_obsidian", test::path_args("collectionPath", collection));
    EXPECT_TRUE(obsidian.error_text().starts_with("link_refused: the knowledge folder "))
        << linked << ": " << obsidian.json;
    const Answer synced = call("list_synced_collections");
    EXPECT_TRUE(synced.error_text().starts_with("link_refused: the knowledge folder "))
        << linked << ": " << synced.json;
    // The listings may succeed, but the name card.md must not turn up in them.
    for (const char* listing : {"list_knowledge", "list_local_files"}) {
      const Answer listed = call(listing);
      EXPECT_EQ(listed.json.find("card"), std::string::npos) << listing << ": " << listed.json;
    }
    expect_outside_unchanged(linked);
  }
  // With the link gone the same call makes the folder, which shows that the refusals were about
  // the link.
  fs::remove_all(workspace() / ".mervoline");
  ASSERT_TRUE(prepare_knowledge_dir(config).ok());
  EXPECT_TRUE(fs::is_directory(workspace() / ".mervoline/knowledge"));
}

// A portal manifest entry with a NUL never reaches the file it was cut to.
TEST_F(HostilePathTest, ANulInAStoredPathIsRefusedBeforeAnyLookup) {
  test::write_file(project() / "notes/plan.md", "local edits\n");
  auto held = files::Root::open(project());
  ASSERT_TRUE(held.ok());
  // The s suffix keeps the bytes after the NUL. A system call reads a path up to the first NUL, so
  // this one would reach notes/plan.md, the file whose text is compared at the end.
  const std::string hostile = "notes/plan.md\0.x"s;
  EXPECT_EQ(held->write(hostile, "portal bytes").error(), files::kControlCharacter);
  EXPECT_EQ(held->create_new(hostile + ".conflict", "x").error(), files::kControlCharacter);
  EXPECT_EQ(held->remove(hostile).error(), files::kControlCharacter);
  EXPECT_EQ(held->rename("notes/plan.md", hostile).error(), files::kControlCharacter);
  EXPECT_EQ(files::relative_inside(project(), project() / hostile).error(),
            files::kControlCharacter);
  EXPECT_EQ(test::read_file(project() / "notes/plan.md"), "local edits\n");
}

// A thread flips a link between a folder inside and one outside while
// write_local_file writes through it: nothing may appear outside, and each
// write either lands inside or is refused.
TEST_F(HostilePathTest, ALinkSwappedDuringWritesNeverLeadsAWriteOutside) {
  // Enough rounds for the link to be met in both states; the checks at the end fail if one of them
  // did not occur.
  constexpr int kRounds = 10000;
  const fs::path inside = project() / "inside";
  fs::create_directories(inside);
  const fs::path flip = project() / "flip";
  fs::create_directory_symlink(inside, flip);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const fs::path spare = project() / ".flip-next";
    for (bool out = true; !stop.load(); out = !out) {
      std::error_code ec;
      // The new link is made under a spare name and moved over flip, since removing and recreating
      // flip would leave moments without a link. The error codes are passed so that these calls do
      // not throw in the thread, where an escaping exception ends the process.
      fs::remove(spare, ec);
      fs::create_directory_symlink(out ? outside() : inside, spare, ec);
      fs::rename(spare, flip, ec);  // atomic: the link is always one or the other
    }
  });
  // Each round adds to exactly one of these, so the three sum to kRounds. other takes an error
  // that is not a refused link, such as a write that fails halfway because the link moved, and
  // must stay at 0.
  int written = 0, refused = 0, other = 0;
  std::string last_other;
  json::Value args = json::Value::object();
  args["path"] = (flip / "x.md").string();
  for (int round = 0; round < kRounds; ++round) {
    args["content"] = "round " + std::to_string(round);
    const Answer answer = call("write_local_file", json::dump_compact(args));
    if (answer.ok) {
      ++written;
    } else if (answer.error_text() == "link_refused") {
      ++refused;
    } else {
      ++other;
      last_other = answer.error_text();
    }
  }
  stop = true;
  flipper.join();
  expect_outside_unchanged("swap race");
  EXPECT_FALSE(fs::exists(outside() / "x.md"));
  EXPECT_EQ(other, 0) << last_other;
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0) << "the link never pointed outside during a write";
  EXPECT_EQ(written + refused, kRounds);
  EXPECT_TRUE(test::read_file(inside / "x.md").starts_with("round "));
  // x.md alone may remain; a write that was refused must not leave its temporary beside it.
  for (const auto& entry : fs::directory_iterator(inside)) {
    EXPECT_EQ(entry.path().filename(), "x.md") << "a temporary was left inside";
  }
}

}  // namespace
}  // namespace mvl
