// The file-access commands through the dispatcher over real files: the
// two-root guard, atomic writes, HTML limits, what reaches the opener and
// the knowledge file list of the sync folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/file_read.h"
#include "core/json.h"
#include "documents/file_access.h"
#include "support/app_fixture.h"
#include "support/unprivileged.h"
#include "workspace/linked_roots.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;
using test::write_file;

// Builds an argument object whose members are all strings. Commands that take other types need a
// json::Value built by hand.
std::string obj(std::initializer_list<std::pair<const char*, std::string>> members) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : members) v[key] = value;
  return json::dump_compact(v);
}

std::string path_arg(const fs::path& p) { return obj({{"path", p.string()}}); }

// Gives each test two separate roots under one temporary folder. A path directly under dir() is
// therefore outside both, which the refusal tests rely on.
class FilesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    fs::create_directories(workspace());
    fs::create_directories(sync());
    set_roots(workspace(), sync());
  }
  fs::path sync() const { return dir() / "sync"; }
  // Changes both roots together, so a test that wants to vary one has to pass the other again. A
  // failed ASSERT returns from this helper only, not from the calling test.
  void set_roots(const fs::path& root, const fs::path& sync_dir) {
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.workspace_root = root;
                  c.sync_dir = sync_dir;
                  return true;
                }).ok());
  }
};

// A text that becomes a file is held to the size a reader takes whole: one
// byte more is refused with what happened, and nothing is written.
TEST_F(FilesTest, TextsPastTheReadersCapAreRefusedAndNothingIsWritten) {
  write_file(workspace() / "P/_project.md", "---\ntitle: P\n---\n");
  write_file(workspace() / "P/doc.md", "# Doc\n");
  // Without an identity add_comment would stop at the sign-in check and the size would not be what
  // refuses it.
  write_file(config_home() / "io.mervoline.desktop/identity.json",
             R"({"id": 7, "email": "ola@example.com", "name": "Ola", "team_id": 1})");
  const std::string at_cap(kMaxTextFileBytes, 'x');
  const std::string past_cap = at_cap + "x";
  const fs::path file = workspace() / "P/big.md";
  // The limit itself is still allowed, for writing and for reading back.
  ASSERT_TRUE(call("write_local_file", obj({{"path", file.string()}, {"content", at_cap}})).ok);
  EXPECT_TRUE(call("read_local_file", path_arg(file)).ok);
  // Three commands that turn a text into a file by different routes, each given one byte too many.
  const struct {
    const char* command;
    json::Value args;
  } cases[] = {
      {"write_local_file",
       {{"path", (workspace() / "P/bigger.md").string()}, {"content", past_cap}}},
      {"capture_note", {{"text", past_cap}}},
      {"add_comment", {{"filePath", (workspace() / "P/doc.md").string()}, {"text", past_cap}}},
  };
  for (const auto& c : cases) {
    const Answer refused = call(c.command, json::dump_compact(c.args));
    // One byte over the limit disappears in the rounding, which is why the message shows 64.0 MiB
    // against at most 64 MiB.
    EXPECT_EQ(refused.error_text(), "text_too_large: 64.0 MiB, at most 64 MiB") << c.command;
  }
  EXPECT_FALSE(fs::exists(workspace() / "P/bigger.md"));
  // The inbox folder may have been created, but no note may be in it.
  EXPECT_FALSE(fs::exists(workspace() / "_inbox") && !fs::is_empty(workspace() / "_inbox"));
  EXPECT_FALSE(fs::exists(workspace() / "P/comments"));
}

TEST_F(FilesTest, EveryPathCommandRefusesRootsDotsAndOutsiders) {
  write_file(workspace() / "a.html", "x");
  write_file(dir() / "other.html", "x");
  // Pages: the roots, a ".." path to an existing page, a page outside, a relative path.
  const std::vector<fs::path> refused = {workspace(), sync(), workspace() / "x/../a.html",
                                         dir() / "other.html", "a.html"};
  for (const char* command :
       {"read_local_file", "delete_local_file", "read_html_file", "open_external"}) {
    for (const fs::path& p : refused) {
      // read_html_file looks at the ending before the place, so the two roots would give a
      // different error here. The three .html paths remain.
      if (std::string_view(command) == "read_html_file" && !p.string().ends_with(".html")) continue;
      EXPECT_EQ(call(command, path_arg(p)).error_text(), "outside_workspace")
          << command << " " << p;
    }
  }
  for (const fs::path& p : refused) {
    EXPECT_EQ(call("write_local_file", obj({{"path", p.string()}, {"content", "x"}})).error_text(),
              "outside_workspace")
        << p;
  }
  // The list above included a delete and a write on this file, so its content shows that neither
  // got through.
  EXPECT_EQ(read_file_text(dir() / "other.html").value(), "x");
  EXPECT_TRUE(opener_.paths.empty());
}

TEST_F(FilesTest, EmptyOrRelativeSyncFolderContainsNothing) {
  // An empty folder must not count as the start of every path, and "etc" or "." must not be
  // matched as text or against the working directory.
  for (const char* sync_dir : {"", "etc", "."}) {
    set_roots(workspace(), sync_dir);
    EXPECT_EQ(call("read_local_file", path_arg("/etc/hostname")).error_text(), "outside_workspace")
        << sync_dir;
    EXPECT_EQ(call("read_local_file", path_arg("etc/hostname")).error_text(), "outside_workspace");
  }
  // The same holds for the workspace root: left empty, it contains nothing.
  set_roots("", sync());
  EXPECT_EQ(call("read_local_file", path_arg("/etc/hostname")).error_text(), "outside_workspace");
}

// No state folder is written through the file commands, also the one beside
// the cards of a collection, where the editor's own commands keep its
// versions and chat.
TEST_F(FilesTest, NoStateFolderIsWritableThroughTheFileCommands) {
  const fs::path collection = sync() / "Team/Notes";
  write_file(collection / ".config", R"({"callbackId":"c"})");
  write_file(collection / ".mervoline/chat/card.json", "{}");
  const fs::path project = workspace() / "P";
  // Returns only the error text, since all the writes tried here are meant to fail.
  auto write = [&](const fs::path& p) {
    return call("write_local_file", obj({{"path", p.string()}, {"content", "v"}})).error_text();
  };
  // Covers the history, the chat and the index of a collection, and the history of an ordinary
  // project. The first path does not exist yet, so a new file is refused as much as an existing
  // one.
  for (const fs::path& refused :
       {collection / ".mervoline/history/b885c8b/entries.json",
        collection / ".mervoline/chat/card.json", collection / ".mervoline/index.db",
        project / ".mervoline/history/b/entries.json"}) {
    EXPECT_EQ(write(refused), "state_folder_protected") << refused;
  }
  EXPECT_EQ(
      call("delete_local_file", path_arg(collection / ".mervoline/chat/card.json")).error_text(),
      "state_folder_protected");
  EXPECT_TRUE(fs::exists(collection / ".mervoline/chat/card.json"));
}

// A write that names the text it read goes through only while the file
// still holds it: a line saved meanwhile by another editor is never
// replaced.
TEST_F(FilesTest, AWriteWithTheTextReadRefusesAFileChangedMeanwhile) {
  const fs::path card = sync() / "Team/Notes/card.md";
  write_file(card, "read");
  // The third argument is the text the caller believes to be on disk. It is what turns a plain
  // write into a conditional one.
  auto write = [&](const std::string& content, const std::string& expected) {
    return call("write_local_file",
                obj({{"path", card.string()}, {"content", content}, {"expected", expected}}));
  };
  EXPECT_TRUE(write("mine", "read").ok);
  EXPECT_EQ(read_file_text(card).value_or(""), "mine");
  write_file(card, "theirs");
  // The caller still expects its own "mine", but the disk holds "theirs". The write is refused and
  // the other text stays.
  EXPECT_EQ(write("mine again", "mine").error_text(), kFileChangedOnDisk);
  EXPECT_EQ(read_file_text(card).value_or(""), "theirs");
  // A file deleted meanwhile counts as changed too. Even the right last text does not bring it
  // back.
  fs::remove(card);
  EXPECT_EQ(write("mine again", "theirs").error_text(), kFileChangedOnDisk);
  EXPECT_FALSE(fs::exists(card));
}

TEST_F(FilesTest, WritesAreAtomicCreateFoldersAndReadBack) {
  // Neither folder on this path exists, so the write has to create both.
  const fs::path target = workspace() / "new/deeper/notes.md";
  ASSERT_TRUE(
      call("write_local_file", obj({{"path", target.string()}, {"content", "zażółć\n"}})).ok);
  EXPECT_EQ(value_of(call("read_local_file", path_arg(target))), "zażółć\n");
  // The text goes to a hidden sibling first and is then renamed into place. After a successful
  // write that sibling must be gone.
  EXPECT_FALSE(fs::exists(target.parent_path() / ".notes.md.tmp"));

  // The sync folder is the second root: read and written, never opened.
  const fs::path synced = sync() / "team/card.md";
  ASSERT_TRUE(call("write_local_file", obj({{"path", synced.string()}, {"content", "c"}})).ok);
  EXPECT_EQ(value_of(call("read_local_file", path_arg(synced))), "c");
  EXPECT_EQ(call("open_external", path_arg(synced)).error_text(), "outside_workspace");

  // A failed rename (the target is a folder) keeps the folder and leaves no sibling.
  fs::create_directories(workspace() / "taken.md");
  EXPECT_FALSE(call("write_local_file",
                    obj({{"path", (workspace() / "taken.md").string()}, {"content", "x"}}))
                   .ok);
  EXPECT_TRUE(fs::is_directory(workspace() / "taken.md"));
  EXPECT_FALSE(fs::exists(workspace() / ".taken.md.tmp"));

  // Three failures with distinct answers: bytes that are not UTF-8, a file that does not exist,
  // and a folder, which falls under the general "unreadable" with the system's reason behind it.
  write_file(workspace() / "bad.md", "\xff\xfe");
  EXPECT_EQ(call("read_local_file", path_arg(workspace() / "bad.md")).error_text(), "not_text");
  EXPECT_EQ(call("read_local_file", path_arg(workspace() / "never.md")).error_text(), "file_gone");
  EXPECT_TRUE(call("read_local_file", path_arg(workspace() / "taken.md"))
                  .error_text()
                  .starts_with("file_unreadable: "));
}

TEST(ReadFailure, OtherFailuresOfTheSystemAreUnreadableWithTheirReason) {
  // A reason from the system gets the prefix, so callers can match its start and still show the
  // rest.
  EXPECT_EQ(read_failure(Error{"Permission denied (os error 13)"}).message,
            "file_unreadable: Permission denied (os error 13)");
  // Here the error code decides, not the wording, and the code is kept on the new error.
  const Error gone = read_failure(Error{"No such file or directory", ErrorCode::not_found});
  EXPECT_EQ(gone.message, "file_gone");
  EXPECT_EQ(gone.code, ErrorCode::not_found);
  // An error that already has one of the command's own names passes through without a second
  // prefix.
  EXPECT_EQ(read_failure(Error{"file_too_large: 12 MB"}).message, "file_too_large: 12 MB");
}

TEST_F(FilesTest, LinksLeadingOutOfARootCannotBeWrittenOrDeletedThrough) {
  const fs::path outside = dir() / "outside";
  write_file(outside / "secret.md", "keep");
  fs::create_directory_symlink(outside, workspace() / "escape");
  fs::create_symlink(outside / "secret.md", workspace() / "linked.md");
  // The second path names a folder that does not exist behind the link, so the check has to find
  // the link further up and not only at the file's parent. The third is a link to a file inside
  // the workspace.
  for (const fs::path& p : {workspace() / "escape/secret.md", workspace() / "escape/new/x.md",
                            workspace() / "linked.md"}) {
    EXPECT_EQ(
        call("write_local_file", obj({{"path", p.string()}, {"content", "lost"}})).error_text(),
        "link_refused")
        << p;
  }
  // linked.md is left out here because deleting it is allowed: only the link itself would go.
  for (const fs::path& p : {workspace() / "escape/secret.md", workspace() / "escape/new/x.md"}) {
    EXPECT_EQ(call("delete_local_file", path_arg(p)).error_text(), "link_refused") << p;
  }
  // Deleting a link removes the link, never what it points at.
  EXPECT_EQ(call("delete_local_file", path_arg(workspace() / "linked.md")).json, "null");
  EXPECT_FALSE(fs::is_symlink(workspace() / "linked.md"));
  EXPECT_EQ(read_file_text(outside / "secret.md").value(), "keep");
  // The refused writes did not create the missing folder on the far side of the link either.
  EXPECT_FALSE(fs::exists(outside / "new"));
}

TEST_F(FilesTest, DeleteRemovesFilesOnlyAndMissingIsNoError) {
  write_file(workspace() / "gone.md", "x");
  fs::create_directories(workspace() / "folder");
  EXPECT_EQ(call("delete_local_file", path_arg(workspace() / "gone.md")).json, "null");
  EXPECT_FALSE(fs::exists(workspace() / "gone.md"));
  // A missing file gives the same "null" as a deleted one, so deleting twice is harmless. A folder
  // is refused and stays in place.
  EXPECT_EQ(call("delete_local_file", path_arg(workspace() / "never.md")).json, "null");
  EXPECT_FALSE(call("delete_local_file", path_arg(workspace() / "folder")).ok);
  EXPECT_TRUE(fs::is_directory(workspace() / "folder"));
}

TEST_F(FilesTest, HtmlPagesAreCheckedForEndingFirstThenSize) {
  // The ending is judged first: even a path outside both roots is told about its ending and not
  // about its place.
  EXPECT_EQ(call("read_html_file", path_arg(workspace() / "notes.md")).error_text(),
            "Only .html files allowed");
  EXPECT_EQ(call("read_html_file", path_arg("/etc/notes.md")).error_text(),
            "Only .html files allowed");
  // Both .htm and .html are accepted, in upper, lower or mixed case.
  write_file(workspace() / "REPORT.HTM", "<p>r</p>");
  write_file(workspace() / "page.Html", "<p>p</p>");
  EXPECT_EQ(value_of(call("read_html_file", path_arg(workspace() / "REPORT.HTM"))), "<p>r</p>");
  EXPECT_EQ(value_of(call("read_html_file", path_arg(workspace() / "page.Html"))), "<p>p</p>");

  write_file(workspace() / "big.html", std::string(kMaxHtmlBytes, 'a'));
  const Answer at_limit = call("read_html_file", path_arg(workspace() / "big.html"));
  ASSERT_TRUE(at_limit.ok);
  // The answer is the page as a JSON string. The letter "a" needs no escaping, so only the two
  // quotes are added to the size.
  EXPECT_EQ(at_limit.json.size(), kMaxHtmlBytes + 2);
  // One byte more crosses the limit and is refused with an error, not cut short.
  write_file(workspace() / "big.html", std::string(kMaxHtmlBytes + 1, 'a'));
  EXPECT_EQ(call("read_html_file", path_arg(workspace() / "big.html")).error_text(),
            "html_too_big");
}

TEST_F(FilesTest, ReadingAFifoFailsInsteadOfBlocking) {
  const fs::path fifo = workspace() / "pipe.md";
  // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does so
  // here, so a reader that did not check the file type would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(call("read_local_file", path_arg(fifo)).error_text(), "not_a_regular_file");
}

TEST_F(FilesTest, OpenExternalNeverLaunchesProgramsReceivedIntoTheWorkspace) {
  write_file(workspace() / "docs/plan.pdf", "%PDF");
  write_file(workspace() / "docs/run.sh", "#!/bin/sh\n");
  ::chmod((workspace() / "docs/run.sh").c_str(), 0755);
  // The ending is in mixed case, and this file has no execute permission. It has to be recognised
  // by its name, unlike the script above, which has both.
  write_file(workspace() / "docs/App.Desktop", "[Desktop Entry]\nExec=x\n");
  ASSERT_TRUE(call("open_external", path_arg(workspace() / "docs/plan.pdf")).ok);
  ASSERT_TRUE(call("open_external", path_arg(workspace() / "docs/run.sh")).ok);
  ASSERT_TRUE(call("open_external", path_arg(workspace() / "docs/App.Desktop")).ok);
  ASSERT_TRUE(call("open_external", path_arg(workspace() / "docs")).ok);
  // Only the PDF is opened itself. For the script and the desktop entry the folder holding them is
  // opened instead, so "docs" appears twice for them and a third time for the direct request.
  EXPECT_EQ(opener_.paths,
            (std::vector<fs::path>{workspace() / "docs/plan.pdf", workspace() / "docs",
                                   workspace() / "docs", workspace() / "docs"}));
  // A failure of the opener reaches the caller with its own words.
  opener_.refuse = "no handler";
  EXPECT_EQ(call("open_external", path_arg(workspace() / "docs/plan.pdf")).error_text(),
            "no handler");
}

TEST_F(FilesTest, OpenExternalOpensWhatLinksLeadToOnlyInsideOrInALinkedRoot) {
  // Resolved here because the command hands resolved targets to the opener. If the temporary
  // folder itself lay behind a link, the comparison below would fail without this.
  const fs::path outside = fs::canonical(dir()) / "outside";
  const fs::path repo = fs::canonical(dir()) / "repo";
  write_file(outside / "secret.txt", "s");
  write_file(repo / "README.md", "r");
  write_file(workspace() / "docs/plan.pdf", "%PDF");
  fs::create_directories(workspace() / "links");
  fs::create_symlink(outside, workspace() / "links/out");
  fs::create_symlink(outside / "secret.txt", workspace() / "links/secret.txt");
  fs::create_symlink(repo, workspace() / "links/repo");
  fs::create_symlink(workspace() / "docs/plan.pdf", workspace() / "links/plan.pdf");

  // The link to repo is refused as well at this point, since that folder has not been registered
  // as a linked root yet.
  for (const char* refused : {"links/out", "links/secret.txt", "links/repo"}) {
    EXPECT_EQ(call("open_external", path_arg(workspace() / refused)).error_text(),
              "outside_workspace")
        << refused;
  }
  EXPECT_TRUE(opener_.paths.empty());

  // A link within the workspace opens its target; one into a linked root too.
  ASSERT_TRUE(save_linked_roots(workspace(), {{repo, "alpha"}}).ok());
  ASSERT_TRUE(call("open_external", path_arg(workspace() / "links/plan.pdf")).ok);
  ASSERT_TRUE(call("open_external", path_arg(workspace() / "links/repo")).ok);
  // The opener receives the targets of the links and not the link paths that were asked for.
  EXPECT_EQ(opener_.paths,
            (std::vector<fs::path>{fs::canonical(workspace() / "docs/plan.pdf"), repo}));
  // Registering one folder opens that folder only. The other link still leads outside.
  EXPECT_EQ(call("open_external", path_arg(workspace() / "links/out")).error_text(),
            "outside_workspace");
  // A registry naming the file system's root or a relative folder opens nothing more.
  ASSERT_TRUE(
      save_linked_roots(workspace(), {{"/", "alpha"}, {"", "beta"}, {"tmp", "gamma"}}).ok());
  EXPECT_EQ(call("open_external", path_arg(workspace() / "links/out")).error_text(),
            "outside_workspace");
}

TEST_F(FilesTest, OpenUrlPassesOnlyWebAndMailLinksUnchanged) {
  // The scheme is compared without regard to case, but the address is passed on exactly as
  // written, with "HTTPS" kept in capitals.
  for (const char* url : {"HTTPS://x", "http://example.org/a?b", "MAILTO:a@b.pl"}) {
    EXPECT_TRUE(call("open_url", obj({{"url", url}})).ok) << url;
  }
  EXPECT_EQ(opener_.urls,
            (std::vector<std::string>{"HTTPS://x", "http://example.org/a?b", "MAILTO:a@b.pl"}));
  // "httpx" begins with an allowed name, so the scheme must be compared as a whole. The empty
  // address has no scheme and is refused the same way.
  for (const char* url :
       {"file:///etc/passwd", "ftp://x", "", "javascript:alert(1)", "httpx://a"}) {
    EXPECT_EQ(call("open_url", obj({{"url", url}})).error_text(),
              std::string("open_url: scheme not allowed — only http, https, mailto are permitted "
                          "(got: ") +
                  url + ")");
  }
  // A line break or another control character never reaches the opener.
  for (const char* url : {"https://x/a\nb", "https://x/\r", "http://x/\x1b[0m", "https://x/\x7f",
                          "https://x/\u0085", "mailto:a@b.c\t"}) {
    EXPECT_EQ(call("open_url", obj({{"url", url}})).error_text(),
              "open_url: the address holds a control character")
        << url;
  }
  // The count is still that of the three accepted links, so none of the refused ones reached the
  // opener.
  EXPECT_EQ(opener_.urls.size(), 3u);
}

TEST_F(FilesTest, LocalFilesListCardsThenSourcesOfNonEmptyCollections) {
  // An empty sync folder gives an empty array, not null and not an error.
  EXPECT_EQ(value_of(call("list_local_files")), json::Value::array());
  const fs::path c = sync() / "Team A/Handbook";
  write_file(c / ".config", R"({"callbackId":"cb-1","name":"Handbook"})");
  // The title comes from the first heading, even when it is not on the first line. The extra
  // spaces and the CR are removed, which leaves "Welcome aboard".
  write_file(c / "onboarding.md", "intro\r\n#  Welcome aboard \r\nbody");
  // With no heading the name comes from the file name, and both .md endings are removed:
  // "untitled".
  write_file(c / "untitled.md.md", "no heading");
  // The index file and names starting with a dot are skipped, so of the six Markdown files in this
  // collection three are listed.
  write_file(c / "_index.md", "# index");
  write_file(c / ".hidden.md", "# hidden");
  write_file(c / "sources/ref.md", "x");
  write_file(c / "sources/.tmp.md", "x");
  // The index does not count as content, so this collection is empty and is dropped from Team A.
  write_file(sync() / "Team A/Only index/_index.md", "# i");
  write_file(sync() / "Team B/Bare/card.md", "# Card");
  // A .config that is not JSON does not hide the collection. It is listed with an empty
  // callbackId.
  write_file(sync() / "Team B/Bare/.config", "not json");
  write_file(sync() / ".cache/x/card.md", "# c");
  const fs::path locked = sync() / "Team C/Locked";
  write_file(locked / "card.md", "# hidden by mode");
  ::chmod(locked.c_str(), 0);

  // The folder without permissions must not make the whole listing fail. Whether Team C appears is
  // not checked here, since root can read the folder despite its mode.
  const json::Value teams = value_of(call("list_local_files"));
  ::chmod(locked.c_str(), 0755);
  std::map<std::string, json::Value> by_team;
  // The teams are looked up by name, so the test does not depend on the order in which they are
  // listed.
  for (const json::Value& t : teams) by_team[t["team"].get<std::string>()] = t["collections"];
  ASSERT_EQ(by_team.count("Team A"), 1u);
  ASSERT_EQ(by_team["Team A"].size(), 1u);
  const json::Value& handbook = by_team["Team A"][0];
  EXPECT_EQ(handbook["callbackId"], "cb-1");
  EXPECT_EQ(handbook["path"], c.string());
  ASSERT_EQ(handbook["files"].size(), 3u);
  std::map<std::string, std::string> types;
  for (const json::Value& f : handbook["files"]) types[f["name"]] = f["type"];
  // Cards are shown by title, while a source keeps its file name with the ending.
  EXPECT_EQ(types, (std::map<std::string, std::string>{
                       {"Welcome aboard", "card"}, {"untitled", "card"}, {"ref.md", "source"}}));
  EXPECT_EQ(handbook["files"][2]["type"], "source");  // cards first
  EXPECT_EQ(by_team["Team B"][0]["callbackId"], "");
  EXPECT_EQ(by_team.count(".cache"), 0u);
  // A collection folder that cannot be listed is left out, also for a
  // process that permissions stop (root in CI is made one).
  ::chmod(locked.c_str(), 0755);
  // Loaded before the switch to an unprivileged process, so the listing inside does not depend on
  // reading the settings from there.
  const AppConfig config = load_config();
  test::run_unprivileged(dir(), [&] {
    ::chmod(locked.c_str(), 0);
    Result<std::vector<LocalTeam>> listed = list_knowledge_files(config);
    ::chmod(locked.c_str(), 0755);
    // The mode is restored just before this line, so a failed check cannot leave behind a folder
    // that the cleanup is unable to enter.
    ASSERT_TRUE(listed.ok()) << listed.error();
    for (const LocalTeam& team : *listed) EXPECT_NE(team.team, "Team C");
  });
}

TEST_F(FilesTest, LocalFilesListTheKnowledgeMirrorFirstThenTheSyncFolder) {
  // The mirror is found through the workspace root and needs no setting of its own.
  const fs::path mirror = workspace() / ".mervoline/knowledge";
  write_file(mirror / "Team A/Mirrored/.config", R"({"callbackId":"cb-2"})");
  write_file(mirror / "Team A/Mirrored/card.md", "# Mirrored card");
  write_file(mirror / "Team M/Only here/note.md", "# Only in the mirror");
  // Team A exists under both roots with different collections, which is the case where the two
  // listings must be joined.
  write_file(sync() / "Team A/Kept/old.md", "# Kept by hand");

  const json::Value teams = value_of(call("list_local_files"));
  std::map<std::string, json::Value> by_team;
  for (const json::Value& t : teams) by_team[t["team"].get<std::string>()] = t["collections"];
  // Two teams and not three: Team A from both roots becomes one entry.
  ASSERT_EQ(by_team.size(), 2u);
  ASSERT_EQ(by_team.count("Team M"), 1u);
  // The team under both roots: the mirror's collection, then the sync folder's.
  const json::Value& team_a = by_team["Team A"];
  ASSERT_EQ(team_a.size(), 2u);
  EXPECT_EQ(team_a[0]["name"], "Mirrored");
  EXPECT_EQ(team_a[0]["callbackId"], "cb-2");
  EXPECT_EQ(team_a[1]["name"], "Kept");
  // A listed mirror card opens and saves through the file commands.
  const std::string card = team_a[0]["files"][0]["path"].get<std::string>();
  EXPECT_EQ(card, (mirror / "Team A/Mirrored/card.md").string());
  EXPECT_EQ(value_of(call("read_local_file", path_arg(card))), "# Mirrored card");
  // The mirror lies under .mervoline, but its cards can be written. Only the state folders inside
  // it, and the rest of the workspace's own, are closed.
  EXPECT_TRUE(call("write_local_file", obj({{"path", card}, {"content", "# Edited"}})).ok);

  // A sync folder that is the mirror lists each collection once.
  set_roots(workspace(), mirror);
  // Both roots now name the same folder. Listed twice, each team would show two collections
  // instead of one.
  for (const json::Value& t : value_of(call("list_local_files")))
    EXPECT_EQ(t["collections"].size(), 1u);

  // Without a workspace no mirror is listed, not even one under the working
  // folder.
  write_file(dir() / ".mervoline/knowledge/Team R/Here/card.md", "# Relative");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the checks, where a failure would leave the test early.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir());
  // With an empty root, joining the mirror's path would give the relative .mervoline/knowledge,
  // which from this directory leads to the Team R card just written.
  set_roots("", sync());
  const json::Value without = value_of(call("list_local_files"));
  fs::current_path(cwd);
  // Only the sync folder's Team A is left. Neither Team M from the former workspace nor Team R
  // appears.
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0]["team"], "Team A");
}

}  // namespace
}  // namespace mvl
