// Our tokenizer against the reference package (npm `tokenizers`): every
// fixture tokenizer must give the same ids for every text of the corpus.
#include "embed/tokenizer.h"
#include "os/child.h"
#include "os/lookup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mvl::embed {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(MVL_FIXTURES_DIR) / "tokenizers";

// Finds the fixtures by listing the folder, so a new tokenizer file becomes a test case without a
// change here. The corpus lies in the same folder and has to be left out, as it holds texts and
// not a tokenizer. Sorting is needed because a directory listing comes in no fixed order.
std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kFixtures, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && name != "corpus.json")
      names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string join(const std::vector<std::uint32_t>& ids) {
  std::string out;
  for (std::uint32_t id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
  return out;
}

class ReferenceTokenizer : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceTokenizer, GivesTheSameIdsAsTheReferencePackage) {
  const fs::path tokenizer_file = kFixtures / (GetParam() + ".json");
  const fs::path corpus_file = kFixtures / "corpus.json";
  const fs::path script = fs::path(MVL_SOURCE_DIR) / "tests/embed/tokenizer_reference.js";
  const fs::path package =
      fs::path(MVL_SOURCE_DIR) / "tools/npm/node_modules/tokenizers/package.json";

  const auto node = find_in_path("node");
  ASSERT_TRUE(node.has_value())
      << "node is not on the PATH: the reference check needs Node.js (scripts/install-deps)";
  ASSERT_TRUE(fs::exists(package))
      << "the reference package is missing at " << package.parent_path()
      << ": run scripts/install-deps (npm ci in tools/npm)";

  ChildCommand cmd;
  cmd.program = *node;
  cmd.args = {script.string(), tokenizer_file.string(), corpus_file.string()};
  cmd.env = current_environment();
  cmd.time_limit = std::chrono::seconds(60);
  // Two separate failures are told apart: run.ok() covers running the child at all, succeeded()
  // how the script ended, with its error output as the message.
  auto run = run_child(cmd);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->succeeded()) << "reference script failed: " << run->err;
  const auto reference = nlohmann::json::parse(run->out);

  auto tokenizer = Tokenizer::from_file(tokenizer_file);
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error();
  const auto texts = nlohmann::json::parse(slurp(corpus_file)).get<std::vector<std::string>>();
  // Ids are matched to texts by index, so the counts must agree before the loop starts.
  ASSERT_EQ(reference["ids"].size(), texts.size());

  TokenizerWorkspace ws;
  std::vector<std::uint32_t> ours;
  // `ours` and the workspace are reused without clearing, so encode must replace the old ids and
  // not append to them. EXPECT lets the loop go on, so one run reports each text that differs.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    tokenizer->encode(texts[i], ours, ws);
    const auto theirs = reference["ids"][i].get<std::vector<std::uint32_t>>();
    EXPECT_EQ(ours, theirs) << "text #" << i << ": " << nlohmann::json(texts[i]).dump()
                            << "\n  ours:   " << join(ours) << "\n  theirs: " << join(theirs)
                            << "\n  tokens: " << reference["tokens"][i].dump();
  }
}

// The file stem becomes the test name, and GoogleTest accepts only letters, digits and underscores
// there, so a fixture name must keep to these and have no hyphens or dots.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceTokenizer, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace mvl::embed
