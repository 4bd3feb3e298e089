/*
 * Checks the list of slash commands built from the built-in ones, the command files and skills in
 * the profile, and the command files of the working folder. Each test file is chosen to trigger
 * one rule on names, descriptions or clashes, and the final count shows that nothing else slipped
 * in. Descriptions come from the front matter or else from the body, and the built-in ones follow
 * the configured language. The front matter reader is also tested alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "agent/slash_commands.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

class SlashCommands : public ShellTest {
 protected:
  void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    write_file(path, text);
  }
  // name -> description of the command's answer, in order.
  std::vector<std::pair<std::string, std::string>> listed(std::string_view args) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json::Value& c : value_of(call("list_slash_commands", args)))
      out.emplace_back(c.at("name").get<std::string>(), c.at("description").get<std::string>());
    return out;
  }
  // The "(missing)" marker keeps an absent command apart from one whose description is empty,
  // which is a valid result here. The has helper relies on that difference.
  static std::string description(const std::vector<std::pair<std::string, std::string>>& list,
                                 std::string_view name) {
    for (const auto& [n, d] : list)
      if (n == name) return d;
    return "(missing)";
  }
  static bool has(const std::vector<std::pair<std::string, std::string>>& list,
                  std::string_view name) {
    return description(list, name) != "(missing)";
  }
};

TEST_F(SlashCommands, BuiltinsCustomCommandsSkillsAndOrder) {
  const fs::path commands = home() / ".claude" / "commands";
  const fs::path skills = home() / ".claude" / "skills";
  const fs::path work = workspace() / "proj";
  // This clashes with the built-in "/clear", which must win and appear once.
  put(commands / "clear.md", "---\ndescription: mine\n---\n");
  put(commands / "Deploy.md", "# Deploy\n\n  Ship it to production.  \n");
  // Front matter without a description falls back to the body, whose 150 characters are cut to
  // 140.
  put(commands / "long.md", "---\ntitle: x\n---\n" + std::string(150, 'z') + "\n");
  put(commands / "quoted.md", "---\ndescription: \"'Both quotes'\"\n---\nBody.\n");
  put(commands / "empty.md", "---\ndescription: \"\"\n---\nBody is not used.\n");
  // The extension is compared with case, so ".MD" is not picked up.
  put(commands / "UPPER.MD", "not a command file\n");
  put(commands / "shared.md", "From the profile.\n");
  // A folder whose name ends in ".md" is still listed, as "/x", with an empty description because
  // there is no text to read.
  fs::create_directories(commands / "x.md");
  // A name in the front matter replaces the folder name, so this skill becomes "/review" and loses
  // to the built-in of that name.
  put(skills / "reviewer" / "SKILL.md", "---\nname: review\ndescription: dropped\n---\n");
  put(skills / "writer" / "SKILL.md", "---\ndescription: 'Writes prose'\n---\nBody.\n");
  // The same name exists in the profile, and the profile's file wins over the folder's.
  put(work / ".claude" / "commands" / "shared.md", "From the folder.\n");
  put(work / ".claude" / "commands" / "local.md", "Local one.\n");
  // Skills are taken from the profile only; one in the working folder must not appear.
  put(work / ".claude" / "skills" / "hidden" / "SKILL.md", "---\nname: hidden\n---\n");

  json::Value args = {{"cwd", work.string()}};
  const auto list = listed(args.dump());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().first, "/Deploy");  // capitals sort first
  EXPECT_EQ(description(list, "/Deploy"), "Ship it to production.");
  std::vector<std::string> names;
  for (const auto& [n, d] : list) names.push_back(n);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_LT(std::find(names.begin(), names.end(), "/add-dir"),
            std::find(names.begin(), names.end(), "/agents"));
  // Polish by default; the built-in "/clear" keeps its text.
  EXPECT_EQ(description(list, "/clear"),
            "Nowa sesja, pusty kontekst (poprzednia zostaje na dysku)");
  EXPECT_EQ(std::count(names.begin(), names.end(), "/clear"), 1);
  EXPECT_EQ(description(list, "/long"), std::string(140, 'z'));
  EXPECT_EQ(description(list, "/quoted"), "Both quotes");
  EXPECT_EQ(description(list, "/empty"), "");
  EXPECT_EQ(description(list, "/x"), "");
  EXPECT_FALSE(has(list, "/UPPER"));
  EXPECT_EQ(description(list, "/shared"), "From the profile.");
  EXPECT_EQ(description(list, "/local"), "Local one.");
  EXPECT_EQ(description(list, "/review"), "Przejrzyj kod / PR");  // the skill is dropped
  EXPECT_EQ(description(list, "/writer"), "Writes prose");
  EXPECT_FALSE(has(list, "/hidden"));
  // Sixteen built-ins plus Deploy, long, quoted, empty, shared, x, local and writer. The two
  // clashes with built-ins and the two ignored files add nothing.
  EXPECT_EQ(list.size(), 16u + 8u);

  ASSERT_TRUE(update_config([](AppConfig& c) {
                c.ui_locale = "en";
                return true;
              }).ok());
  const auto english = listed("{}");
  EXPECT_EQ(description(english, "/clear"),
            "New session, empty context (the previous one stays on disk)");
  EXPECT_FALSE(has(english, "/local"));  // no working folder given
}

// Spaces around key and value are trimmed, but the key must match in full and in case, so "names"
// does not find "name". A key without a value gives an empty string, not an absent one. Text
// without the opening dashes, or after the closing ones, is not searched.
TEST(FrontMatterField, Rules) {
  EXPECT_EQ(front_matter_field("---\n  name:  a b \n---\n", "name"), "a b");
  EXPECT_EQ(front_matter_field("---\nName: a\n---\n", "name"), std::nullopt);
  EXPECT_EQ(front_matter_field("---\nname: a\n---\nname: b\n", "names"), std::nullopt);
  EXPECT_EQ(front_matter_field("---\ndescription:\n---\n", "description"), "");
  EXPECT_EQ(front_matter_field("name: a\n", "name"), std::nullopt);
  EXPECT_EQ(front_matter_field("---\nx: 1\n---\nname: b\n", "name"), std::nullopt);
}

}  // namespace
}  // namespace mvl::test
