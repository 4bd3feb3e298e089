// The main of every test program: before any test runs, the profile folders
// move into a private folder, so nothing a test does can reach the real one.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace mvl::test {
void set_suite_root(const fs::path& root);
}

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string tmpl = base + "/mvl-test-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  if (!made) return 3;
  fs::path root = made;
  fs::create_directories(root / "home/.config");
  fs::create_directories(root / "home/.local/share");
  fs::create_directories(root / "tmp");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("TZ", "Europe/Warsaw", 1);
  ::unsetenv("MVL_DB_ROOT");
  ::unsetenv("MVL_MODEL_DIR");
  ::unsetenv("MVL_PORTAL_URL");
  ::unsetenv("CODEX_HOME");
  ::tzset();
  mvl::test::set_suite_root(root);

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && !std::getenv("MVL_KEEP_TEST_DIRS")) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return rc;
}
