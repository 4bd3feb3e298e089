/*
 * Checks three small helpers for starting agents: clipping text for display, composing a
 * terminal's environment from several sources, and judging whether a session id may go on a
 * command line. They work on plain values, so no process or file is needed.
 */
#include "agent/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/transcripts.h"

namespace mvl {
namespace {

TEST(TruncateWithEllipsis, TrimsThenClipsByCharacters) {
  EXPECT_EQ(truncate_with_ellipsis("  abc  ", 2), "ab\u2026");
  EXPECT_EQ(truncate_with_ellipsis("  abc  ", 3), "abc");
  // The limit counts characters, not bytes: each of these letters takes two bytes in UTF-8.
  EXPECT_EQ(truncate_with_ellipsis("żółw", 2), "żó\u2026");
  const std::string long_text(401, 'x');
  EXPECT_EQ(truncate_with_ellipsis(long_text, 400), std::string(400, 'x') + "\u2026");
  EXPECT_EQ(truncate_with_ellipsis("", 5), "");
}

TEST(TerminalEnv, LoginPairsWinAndOurFolderLeadsPath) {
  const EnvPairs base = {{"PATH", "/own"}, {"TERM", "dumb"}, {"KEEP", "1"}};
  const EnvPairs vars = {{"TERM", "xterm-256color"}, {"DISABLE_AUTOUPDATER", "1"}};
  struct Case {
    EnvPairs login;
    std::optional<std::filesystem::path> dir;
    std::string path;
    std::string term;
  };
  // For TERM, the login shell's value beats vars, which beats base. The folder goes before
  // whichever PATH won, login's or base's.
  const Case cases[] = {
      {{{"PATH", "/login"}, {"A", "b=c"}}, "/app", "/app:/login", "xterm-256color"},
      {{{"A", "b"}}, "/app", "/app:/own", "xterm-256color"},
      {{{"PATH", "/login"}, {"TERM", "vt100"}}, std::nullopt, "/login", "vt100"},
      {{}, std::nullopt, "/own", "xterm-256color"},
  };
  for (const Case& c : cases) {
    EnvPairs env = compose_terminal_env(base, vars, c.login, c.dir);
    EXPECT_EQ(env_get(env, "PATH"), c.path);
    EXPECT_EQ(env_get(env, "TERM"), c.term);
    EXPECT_EQ(env_get(env, "KEEP"), "1");
    EXPECT_EQ(env_get(env, "DISABLE_AUTOUPDATER"), "1");
  }
  // With no PATH at all, the folder stands alone: a trailing colon would add an empty entry, which
  // means the current folder.
  EnvPairs no_path = compose_terminal_env({}, {}, {}, std::filesystem::path("/app"));
  EXPECT_EQ(env_get(no_path, "PATH"), "/app");
}

TEST(SessionIds, OnlyIdsThatCannotBeOptionsOrPaths) {
  for (const char* ok : {"abc", "0b7d6a1e-1111-4c3a-9d2b-5e6f7a8b9c0d", "A-1"}) {
    EXPECT_TRUE(valid_session_id(ok)) << ok;
  }
  for (const char* bad : {"", "-x", "--resume", "a b", "../a", "a/b", "a.b", "ż"}) {
    EXPECT_FALSE(valid_session_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace mvl
