/*
 * Checks where the database folder of a project lies: a root folder, then the first 16 hex digits
 * of the BLAKE3 digest of the project's path. The expected digest comes from the external b3sum
 * program, run through b3sum_of, so the key is held against an independent computation.
 * MVL_DB_ROOT is set or cleared around the calls to show that it moves the root and leaves the key
 * alone.
 */
#include "workspace/index_location.h"
#include "workspace/guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// The BLAKE3 digest of a text as the real b3sum tool computes it.
std::string b3sum_of(const std::string& text) {
  const fs::path input = test::suite_root() / "b3sum-input";
  test::write_file(input, text);
  const std::string command = "b3sum --no-names '" + input.string() + "'";
  // popen starts a shell, so it succeeds even when b3sum is not installed. The output is then
  // empty and the check for 64 digits in the first test fails.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class IndexLocationTest : public test::TempDirTest {};

TEST_F(IndexLocationTest, KeyIsTheHeadOfTheDigestOfTheCanonicalPath) {
  const fs::path db_root = dir() / "idx";
  test::ScopedEnv env("MVL_DB_ROOT", db_root.c_str());
  const fs::path project = workspace() / "projekt ą";
  fs::create_directories(project);
  fs::create_directory_symlink(project, dir() / "link");

  const std::string canonical = fs::canonical(project).string();
  const std::string digest = b3sum_of(canonical);
  ASSERT_EQ(digest.size(), 64u) << "b3sum output: " << digest;
  const fs::path expected = db_root / digest.substr(0, 16);

  EXPECT_EQ(index_db_dir(project), expected);
  EXPECT_EQ(index_db_dir(project.string() + "/"), expected);
  EXPECT_EQ(index_db_dir(workspace() / "." / "projekt ą"), expected);
  EXPECT_EQ(index_db_dir(dir() / "link"), expected);
  EXPECT_EQ(project_key(project), digest.substr(0, 16));
  EXPECT_EQ(crew_db_path(project), expected / "crew.db");
  EXPECT_FALSE(fs::exists(expected)) << "nothing is created";

  // A folder that does not exist is keyed by its text as given.
  const fs::path missing = workspace() / "missing";
  EXPECT_EQ(index_db_dir(missing), db_root / b3sum_of(missing.string()).substr(0, 16));
  // A missing folder cannot be resolved, so the trailing slash stays in the hashed text and gives
  // another key. For the existing project above, both spellings share one.
  EXPECT_NE(index_db_dir(missing), index_db_dir(missing.string() + "/"));
}

TEST_F(IndexLocationTest, IndexRootFollowsTheEnvironment) {
  const fs::path project = workspace() / "p";
  fs::create_directories(project);
  // Taken before MVL_DB_ROOT is touched: the key comes from the path alone, so both roots below
  // must end in it.
  const std::string key = project_key(project);
  {
    test::ScopedEnv env("MVL_DB_ROOT", nullptr);
    EXPECT_EQ(index_db_dir(project), data_home() / "io.mervoline.desktop" / "db" / key);
  }
  {
    test::ScopedEnv env("MVL_DB_ROOT", "/srv/idx");
    EXPECT_EQ(index_db_dir(project), fs::path("/srv/idx") / key);
  }
}

}  // namespace
}  // namespace mvl
