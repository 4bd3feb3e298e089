/*
 * Checks the files that the application writes for coding agents: the knowledge skill with its
 * permissions, the managed instruction files, and the private tool-server configuration with its
 * token. Each file test builds a small tree in the fixture's own folder, calls one function, and
 * compares the resulting bytes, modes and folder contents. Refused and failing writes are covered
 * as well, to show that the user's own text stays and that no temporary file is left. The last
 * tests need no files: they cover the set of agent ids that threads share.
 */
#include "workspace/agent_files.h"

#include "core/json.h"
#include "support/temp_env.h"
#include "workspace/scaffold.h"
#include "workspace/templates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The text expected both from a fresh install and from an upgrade of the older allow list. The
// comparisons are byte for byte, so layout and the final newline count.
const std::string kCurrentSettings =
    "{\n  \"permissions\": {\n"
    "    \"allow\": [\"Bash(mvl-search:*)\", \"Bash(mvl-index:*)\", \"Bash(mvl-graph:*)\"]\n"
    "  }\n}\n";

// Gives only the permission bits. A file that cannot be examined gives 0, which matches none of
// the modes expected below, so a missing file fails the check.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Builds a managed file with CRLF line ends, the version line third and inside the front matter.
// The body "# old" lets a rewritten file be told from one left alone.
std::string managed_head(const std::string& version_line) {
  return "---\r\nmervoline_managed: true\r\n" + version_line + "\r\n---\r\n# old\r\n";
}

class AgentFilesTest : public test::TempDirTest {};

// --- knowledge skill and permissions -----------------------------------------

TEST_F(AgentFilesTest, InstallKnowledgeSkillWritesSkillAndPermissions) {
  const fs::path project = dir() / "proj";
  ASSERT_TRUE(install_knowledge_skill(project).ok());
  EXPECT_EQ(read_file(project / ".claude/skills/mervoline-knowledge/SKILL.md"),
            template_text(TemplateKind::KnowledgeSkill));
  const std::string settings = read_file(project / ".claude/settings.json");
  EXPECT_EQ(settings, kCurrentSettings);
  // Pins the size of the literal itself, so an accidental edit of kCurrentSettings shows up even
  // when code and constant change together.
  EXPECT_EQ(settings.size(), 105u);

  // An existing skill is never rewritten here.
  write_file(project / ".claude/skills/mervoline-knowledge/SKILL.md", "mine");
  ASSERT_TRUE(install_knowledge_skill(project).ok());
  EXPECT_EQ(read_file(project / ".claude/skills/mervoline-knowledge/SKILL.md"), "mine");
}

// The upgrade depends on the parsed content, not on the layout: the object must hold exactly the
// two older entries in their order. An extra entry, a swapped order, another key or unreadable
// text marks the file as the user's own, and it stays byte for byte.
TEST_F(AgentFilesTest, InstallKnowledgeSkillUpgradesOnlyTheOlderAllowList) {
  struct Case {
    const char* settings;
    bool upgraded;
  };
  const Case cases[] = {
      // The older text exactly (84 bytes) and in other layouts.
      {"{\n  \"permissions\": {\n    \"allow\": [\"Bash(mvl-search:*)\", \"Bash(mvl-index:*)\"]\n  "
       "}\n}\n",
       true},
      {"{\"permissions\":{\"allow\":[\"Bash(mvl-search:*)\",\"Bash(mvl-index:*)\"]}}", true},
      {"  { \"permissions\" : { \"allow\" : [ \"Bash(mvl-search:*)\" ,\n \"Bash(mvl-index:*)\" ] } "
       "}\n",
       true},
      // Anything else stays.
      {"{\"permissions\":{\"allow\":[\"Bash(mvl-search:*)\",\"Bash(mvl-index:*)\",\"Bash(ls:*)\"]}"
       "}",
       false},
      {"{\"permissions\":{\"allow\":[\"Bash(mvl-index:*)\",\"Bash(mvl-search:*)\"]}}", false},
      {"{\"permissions\":{\"allow\":[\"Bash(mvl-search:*)\",\"Bash(mvl-index:*)\"]},\"model\":"
       "\"x\"}",
       false},
      {"{ not json", false},
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const fs::path project = dir() / "p";
    // Each case starts from an empty project, so neither the settings nor the skill of the case
    // before can influence it.
    fs::remove_all(project);
    write_file(project / ".claude/settings.json", c.settings);
    ASSERT_TRUE(install_knowledge_skill(project).ok());
    EXPECT_EQ(read_file(project / ".claude/settings.json"),
              c.upgraded ? kCurrentSettings : c.settings);
  }
}

TEST_F(AgentFilesTest, InstallKnowledgeSkillReportsWriteFailures) {
  const fs::path project = dir() / "p";
  // With a plain file at .claude, neither the skill nor the settings can get a parent folder, so
  // the install has to report an error.
  write_file(project / ".claude", "a file, not a folder");
  EXPECT_FALSE(install_knowledge_skill(project).ok());
}

// --- refresh of managed files ------------------------------------------------

TEST_F(AgentFilesTest, RefreshRewritesOnlyOutdatedManagedFiles) {
  const fs::path ws = workspace();
  struct Case {
    const char* rel;
    std::string text;
    bool rewritten;
  };
  // The current version 10 stands on line nine, behind the closing "---": two lines, five blank
  // ones, the fence, then the version. It does not count there, so the file is refreshed as if it
  // had no version.
  const std::string ninth_line =
      "---\nmervoline_managed: true\n\n\n\n\n\n---\nmervoline_version: 10\n";
  // Version 10 is current; 12 and "+11" are newer and stay. Text, a negative number and 4294967296
  // (2^32, one too many for 32 bits) count as outdated. The marker must be exactly "true", and a
  // file with invalid UTF-8 is left alone. The later rows vary the place: only the two known
  // skills under .claude qualify, node_modules, _archive and .git are skipped, but other hidden
  // folders are searched.
  const Case cases[] = {
      {"v9/CLAUDE.md", managed_head("mervoline_version: 9"), true},
      {"v10/CLAUDE.md", managed_head("mervoline_version: 10"), false},
      {"v12/AGENTS.md", managed_head("mervoline_version: 12"), false},
      {"plus/AGENTS.md", managed_head("  mervoline_version:  +11  "), false},
      {"abc/CLAUDE.md", managed_head("mervoline_version: abc"), true},
      {"neg/CLAUDE.md", managed_head("mervoline_version: -12"), true},
      {"big/CLAUDE.md", managed_head("mervoline_version: 4294967296"), true},
      {"none/AGENTS.md", "---\nmervoline_managed: true\n---\n", true},
      {"ninth/CLAUDE.md", ninth_line, true},
      {"unmarked/CLAUDE.md", "---\nmervoline_version: 1\n---\nmy own\n", false},
      {"capital/CLAUDE.md", "---\nmervoline_managed: True\nmervoline_version: 1\n---\n", false},
      {"binary/CLAUDE.md", "---\nmervoline_managed: true\nmervoline_version: 1\n---\n\xff\n",
       false},
      {"Gamma/.claude/skills/mervoline-method/SKILL.md", managed_head("mervoline_version: 3"),
       true},
      {"Gamma/.claude/skills/mervoline-knowledge/SKILL.md", managed_head("mervoline_version: 3"),
       true},
      {"Gamma/.claude/skills/other/SKILL.md", managed_head("mervoline_version: 3"), false},
      {"Gamma/skills/mervoline-method/SKILL.md", managed_head("mervoline_version: 3"), false},
      {"Gamma/README.md", managed_head("mervoline_version: 3"), false},
      {"node_modules/pkg/CLAUDE.md", managed_head("mervoline_version: 3"), false},
      {"Gamma/_archive/CLAUDE.md", managed_head("mervoline_version: 3"), false},
      {".git/CLAUDE.md", managed_head("mervoline_version: 3"), false},
      {".hidden/CLAUDE.md", managed_head("mervoline_version: 3"), true},
      {"CLAUDE.md", managed_head("mervoline_version: 3"), true},
  };
  // All cases lie in one workspace, so a single refresh has to tell them apart and its result list
  // can be checked as a whole.
  for (const auto& c : cases) write_file(ws / c.rel, c.text);
  // A link to a folder is not followed.
  fs::create_directories(dir() / "elsewhere");
  // Outdated and managed, so it would be rewritten if the walk went through the link.
  write_file(dir() / "elsewhere/CLAUDE.md", managed_head("mervoline_version: 3"));
  fs::create_directory_symlink(dir() / "elsewhere", ws / "linked");

  auto rewritten = refresh_managed_files(ws);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();

  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::string now = read_file(ws / c.rel);
    if (!c.rewritten) {
      EXPECT_EQ(now, c.text);
      continue;
    }
    // The refresh reports full paths as strings, so the expected names are joined to the workspace
    // first.
    expected.push_back((ws / c.rel).native());
    EXPECT_NE(now, c.text);
    // The new text must carry the current version with a CRLF end; a rewrite that kept the old
    // version would be repeated at each refresh.
    EXPECT_NE(now.find("mervoline_version: 10\r\n"), std::string::npos);
  }
  EXPECT_EQ(read_file(dir() / "elsewhere/CLAUDE.md"), managed_head("mervoline_version: 3"));
  // Both lists are sorted because the order in which folders are walked is not part of what is
  // checked.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got = *rewritten;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);

  // The placeholders take the name of the folder that holds the file, for a
  // skill the folder that holds `.claude`.
  const std::string v9 = read_file(ws / "v9/CLAUDE.md");
  EXPECT_EQ(v9, replace_placeholder(template_text(TemplateKind::ClaudeInstructions),
                                    "{{WORKSPACE}}", "v9"));
  // The file at the root takes the name of the workspace folder, which the fixture calls
  // "workspace".
  EXPECT_NE(read_file(ws / "CLAUDE.md").find("# CLAUDE.md \u2014 workspace\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file(ws / "Gamma/.claude/skills/mervoline-knowledge/SKILL.md"),
            template_text(TemplateKind::KnowledgeSkill));

  // A second pass finds everything current.
  auto again = refresh_managed_files(ws);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

// Ties the templates used by scaffolding to the version that the refresh expects. If the two
// drifted apart, a workspace would be rewritten right after it was made.
TEST_F(AgentFilesTest, RefreshLeavesFreshScaffoldingAlone) {
  fs::create_directories(workspace());
  ASSERT_TRUE(scaffold_workspace_files(workspace(), {"claude", "codex"}).ok());
  ASSERT_TRUE(create_project(workspace(), "Delta").ok());
  auto rewritten = refresh_managed_files(workspace());
  ASSERT_TRUE(rewritten.ok());
  EXPECT_TRUE(rewritten->empty());
}

// A root that is missing or is a plain file counts as nothing to do: success with an empty list,
// not an error.
TEST_F(AgentFilesTest, RefreshOfSomethingElseThanAFolderIsEmpty) {
  write_file(dir() / "file", "x");
  for (const fs::path& root : {dir() / "missing", dir() / "file"}) {
    auto rewritten = refresh_managed_files(root);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_TRUE(rewritten->empty());
  }
}

TEST_F(AgentFilesTest, RefreshStopsAtTheFirstFailedWrite) {
  const fs::path ws = workspace();
  write_file(ws / "a/CLAUDE.md", managed_head("mervoline_version: 1"));
  // The replacement goes through ".CLAUDE.md.tmp"; a folder there makes the
  // write fail (even for root), and the error says so.
  fs::create_directories(ws / "a/.CLAUDE.md.tmp");
  auto rewritten = refresh_managed_files(ws);
  ASSERT_FALSE(rewritten.ok());
  EXPECT_NE(rewritten.error().find("a folder is in the way of the temporary file .CLAUDE.md.tmp"),
            std::string::npos)
      << rewritten.error();
  // The old text is still whole, because the target is replaced only after the temporary file has
  // been written.
  EXPECT_EQ(read_file(ws / "a/CLAUDE.md"), managed_head("mervoline_version: 1"));
}

// --- tool-server configuration -----------------------------------------------

TEST_F(AgentFilesTest, McpConfigIsPrivateAndExact) {
  const fs::path data = data_home() / "io.mervoline.desktop";
  const std::string token = "tok-SECRET-4711";
  // Standard error is captured around the call so that the check below can prove the token was not
  // logged.
  testing::internal::CaptureStderr();
  auto written = write_mcp_config(data, "https://crewvault.app//", token);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(written.ok()) << written.error();

  const fs::path file = data / "mcp/mervoline.json";
  EXPECT_EQ(*written, file.native());
  EXPECT_EQ(read_file(file),
            "{\"mcpServers\":{\"mervoline\":{\"headers\":{\"Authorization\":\"Bearer " + token +
                "\"},\"type\":\"http\",\"url\":\"https://crewvault.app/mcp\"}}}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(data / "mcp"), 0700u);
  EXPECT_EQ(log.find(token), std::string::npos);

  // Rewriting replaces the file whole and leaves no temporary file.
  fs::permissions(file, fs::perms(0644));
  ::chmod((data / "mcp").c_str(), 0755);
  // File and folder were just opened to 0644 and 0755, so the mode checks below show that a
  // rewrite restores 0600 and 0700 instead of keeping what it finds. The quotes in this token test
  // the escaping: parsing the file must give the same text back.
  auto again = write_mcp_config(data, "http://127.0.0.1:8080", "other \"token\"");
  ASSERT_TRUE(again.ok()) << again.error();
  auto parsed = json::parse(read_file(file));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["mcpServers"]["mervoline"]["url"], "http://127.0.0.1:8080/mcp");
  EXPECT_EQ((*parsed)["mcpServers"]["mervoline"]["headers"]["Authorization"],
            "Bearer other \"token\"");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(data / "mcp"), 0700u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data / "mcp"))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"mervoline.json"});
}

TEST_F(AgentFilesTest, McpConfigFailuresLeaveNoTemporaryFileAndNoToken) {
  const std::string token = "tok-SECRET-4711";
  // The target is a folder that is not empty: the rename fails.
  const fs::path data = dir() / "data";
  // The file inside makes mervoline.json a folder that is not empty, which a rename cannot
  // replace, not even for root.
  write_file(data / "mcp/mervoline.json/keep", "");
  testing::internal::CaptureStderr();
  auto written = write_mcp_config(data, "https://crewvault.app", token);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.ok());
  // The error text may reach a page or a log, so it must not contain the token either.
  EXPECT_EQ(written.error().find(token), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data / "mcp"))
    names.push_back(entry.path().filename());
  // Only the folder that was there before remains: the temporary file is removed when the rename
  // fails.
  EXPECT_EQ(names, std::vector<std::string>{"mervoline.json"});

  // `mcp` cannot be made.
  write_file(dir() / "flat/mcp", "");
  EXPECT_FALSE(write_mcp_config(dir() / "flat", "https://crewvault.app", token).ok());
}

TEST_F(AgentFilesTest, RemoveMcpConfig) {
  const fs::path data = dir() / "data";
  ASSERT_TRUE(write_mcp_config(data, "https://crewvault.app", "t").ok());
  remove_mcp_config(data);
  EXPECT_FALSE(fs::exists(data / "mcp/mervoline.json"));
  remove_mcp_config(data);               // absent: silent
  remove_mcp_config(dir() / "nowhere");  // no folder: silent
}

// --- attached agents ---------------------------------------------------------

TEST(AttachedAgentsTest, AddRemoveExactIds) {
  AttachedAgents agents;
  EXPECT_FALSE(agent_cwd_active(agents, "tab-1"));
  set_agent_cwd_active(agents, "tab-1", true);
  // Adding an id twice has the effect of adding it once. The ids form a set, not a count, so the
  // single removal below is enough to make the tab inactive.
  set_agent_cwd_active(agents, "tab-1", true);
  EXPECT_TRUE(agent_cwd_active(agents, "tab-1"));
  EXPECT_FALSE(agent_cwd_active(agents, "TAB-1"));
  EXPECT_FALSE(agent_cwd_active(agents, "tab-"));
  set_agent_cwd_active(agents, "tab-2", false);  // never added: nothing happens
  set_agent_cwd_active(agents, "tab-1", false);
  EXPECT_FALSE(agent_cwd_active(agents, "tab-1"));
}

// Eight threads each add 200 ids and take the odd ones away again, which leaves 100 per thread,
// 800 in all. A lost or damaged update would change that number.
TEST(AttachedAgentsTest, SharedByThreads) {
  AttachedAgents agents;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&agents, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number in front keeps the ids of different threads apart, so the final count
        // does not depend on how the threads interleave.
        const std::string id = std::to_string(t) + ":" + std::to_string(i);
        set_agent_cwd_active(agents, id, true);
        if (i % 2) set_agent_cwd_active(agents, id, false);
        (void)agent_cwd_active(agents, id);
      }
    });
  for (auto& thread : threads) thread.join();
  // The ids are read directly here, not through the functions, so the test takes the lock itself.
  std::lock_guard lock(agents.mutex);
  EXPECT_EQ(agents.ids.size(), 8u * 100u);
}

}  // namespace
}  // namespace mvl
