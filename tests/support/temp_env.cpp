/*
 * Gives each test a fresh folder under one suite root and points HOME and the XDG variables into
 * it until the test ends. The root must be set before the first SetUp, or the folders land
 * relative to the current directory. Root and environment belong to the whole process, so tests
 * sharing it must run one at a time.
 */
#include "support/temp_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace mvl::test {

namespace {
fs::path g_suite_root;

std::string getenv_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

void set_suite_root(const fs::path& root) { g_suite_root = root; }
const fs::path& suite_root() { return g_suite_root; }

// Replaces existing content. A folder that could not be created shows up as the failed open.
void write_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A missing file and an empty one both give "". Reading to the end also suits /proc files, which
// report size 0.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    // Copied, because setenv may invalidate the pointer from getenv.
    old_ = old;
  }
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void TempDirTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized names contain slashes: "P/Suite.Case/0" becomes "P_Suite.Case_0", one folder
  // level.
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = suite_root() / "t" / name;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(home(), ec);
  fs::create_directories(config_home(), ec);
  fs::create_directories(data_home(), ec);
  fs::create_directories(workspace(), ec);
  saved_home_ = getenv_or_empty("HOME");
  saved_config_ = getenv_or_empty("XDG_CONFIG_HOME");
  saved_data_ = getenv_or_empty("XDG_DATA_HOME");
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

void TempDirTest::TearDown() {
  ::setenv("HOME", saved_home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", saved_data_.c_str(), 1);
  // A failed test keeps its folder for inspection; its next SetUp clears it.
  if (!HasFailure()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace mvl::test
