#pragma once
// Test support: private folders for every test.
//
// The test main (test_main.cpp) points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// TMPDIR and TZ at a private folder before the first test, so that no test
// can reach the real profile. `TempDirTest` gives each test its own folder
// tree on top of that, and restores the environment afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace mvl::test {

// The private root made by the test main for this test program.
const std::filesystem::path& suite_root();

// Writes `text` to `path`, making parent folders. Fails the test on error.
void write_file(const std::filesystem::path& path, std::string_view text);
// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Sets or unsets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr = unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A fixture with a fresh folder per test: `dir()` for scratch files,
// `home()`, `config_home()`, `data_home()` and `workspace()` set up and
// exported (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME) for the test's duration.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path config_home() const { return dir_ / "home/.config"; }
  std::filesystem::path data_home() const { return dir_ / "home/.local/share"; }
  std::filesystem::path workspace() const { return dir_ / "workspace"; }

 private:
  std::filesystem::path dir_;
  std::string saved_home_, saved_config_, saved_data_, saved_docs_;
};

}  // namespace mvl::test
