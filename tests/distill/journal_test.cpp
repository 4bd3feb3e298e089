#include "distill/journal.h"

#include <gtest/gtest.h>

namespace mvl {
namespace {

struct InsertCase {
  const char* journal;
  const char* entry;
  const char* expected;
};

TEST(JournalInsert, PutsTheNewestEntryBelowTheHeaderBlock) {
  const InsertCase cases[] = {
      // A fresh journal: the whole template is header.
      {"# Dziennik\n", "## 2026-12-19 — a\n\nText\n", "# Dziennik\n\n## 2026-12-19 — a\n\nText\n"},
      // A second entry goes above the first, one empty line between them.
      {"# Dziennik\n\n## old\n\nOld text\n", "## new\n\nNew\n\n\n",
       "# Dziennik\n\n## new\n\nNew\n\n## old\n\nOld text\n"},
      // A digest entry's "##" heading is no part of the header.
      {"# Dziennik\n\n## 2026-12-18 — digest: a\n\nOld\n", "## 2026-12-19 — digest: b\n\nNew\n",
       "# Dziennik\n\n## 2026-12-19 — digest: b\n\nNew\n\n## 2026-12-18 — digest: a\n\nOld\n"},
      // Quotes and comments spanning lines stay on top.
      {"> motto\n<!-- a\nlong comment -->\nBody\n", "E",
       "> motto\n<!-- a\nlong comment -->\n\nE\n\nBody\n"},
      // A one-line comment opens nothing.
      {"<!-- x -->\nBody", "E", "<!-- x -->\n\nE\n\nBody"},
      // No header at all, and an empty journal.
      {"Body\n", "E", "E\n\nBody\n"},
      {"", "E  \n", "E\n"},
      // Carriage returns stay; the rest is dropped when only white space.
      {"# J\r\n\r\n", "E", "# J\r\n\r\n\nE\n"},
      {"# J\n\n   \t", "E", "# J\n\n   \t\n\nE\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_insert_offset(c.journal, c.entry), c.expected) << c.journal;
  }
}

}  // namespace
}  // namespace mvl
