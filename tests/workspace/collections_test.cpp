/*
 * Checks small helpers that filter and label document rows, facts, path parts, slug words, JSON
 * members and folder listings. Most tests pass literal values and compare whole results, including
 * order, so a changed rule for case, trimming or length shows at once. Only the listing of PNG
 * files needs a real folder, which the fixture supplies.
 */
#include "workspace/collections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/json.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Turns a list of row pointers into their paths, in the same order, so that a failure prints names
// instead of addresses.
std::vector<std::string> rel_paths(const std::vector<const DocumentRow*>& rows) {
  std::vector<std::string> out;
  for (const auto* row : rows) out.push_back(row->rel_path);
  return out;
}

TEST(CollectionsTest, ActiveArchivedAndTypedDocuments) {
  const std::vector<DocumentRow> rows = {
      {"a.md", "note", std::nullopt, std::nullopt},
      {"b.md", "note", "active", std::nullopt},
      {"c.md", "topic", "archived", std::nullopt},
      {"d.md", "note", "Archived", "https://x"},
  };
  const auto active = active_documents(rows);
  // A row without a status is active. The status is compared exactly, so "Archived" with a capital
  // does not archive d.md.
  EXPECT_EQ(rel_paths(active), (std::vector<std::string>{"a.md", "b.md", "d.md"}));
  // The lists point into the rows, so the rows must outlive them and must not move.
  EXPECT_EQ(active[0], &rows[0]);  // references, not copies
  EXPECT_EQ(rel_paths(archived_documents(rows)), std::vector<std::string>{"c.md"});
  EXPECT_EQ(rel_paths(documents_of_type(active, "note")),
            (std::vector<std::string>{"a.md", "b.md", "d.md"}));
  EXPECT_TRUE(documents_of_type(active, "Note").empty());

  const std::pair<std::string_view, std::string_view> table[] = {{"note", "Notatki"},
                                                                 {"topic", "Tematy"}};
  const std::vector<DocumentRow> notes = {
      {"1", "note", {}, {}}, {"2", "note", {}, {}}, {"3", "note", {}, {}}};
  std::vector<const DocumentRow*> refs;
  for (const auto& row : notes) refs.push_back(&row);
  // A type without documents gets no label, hence no "0 Tematy".
  EXPECT_EQ(type_count_labels(table, refs), std::vector<std::string>{"3 Notatki"});
  EXPECT_TRUE(type_count_labels(table, {}).empty());
  refs.push_back(&rows[2]);
  EXPECT_EQ(type_count_labels(table, refs), (std::vector<std::string>{"3 Notatki", "1 Tematy"}));
}

// Holds nothing but a statement, which shows that keep_unseen_facts needs no other field.
struct TestFact {
  std::string statement;
};

TEST(CollectionsTest, UnseenFactsAndIndices) {
  // The key is the first 12 hex digits of the BLAKE3 hash of the trimmed statement.
  EXPECT_EQ(fact_key("  The sky is blue \n"), blake3_hex("The sky is blue").substr(0, 12));
  EXPECT_EQ(fact_key("x").size(), 12u);

  const std::vector<TestFact> facts = {{"one"}, {" two "}, {"two"}, {"three"}};
  const std::map<std::string, int> none;
  EXPECT_EQ(keep_unseen_facts(facts, none).size(), 4u);
  // " two " and "two" share a key after trimming, so one decided entry hides both and two of the
  // four facts remain.
  const std::map<std::string, int> decided = {{fact_key("two"), 1}};
  const auto kept = keep_unseen_facts(facts, decided);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], &facts[0]);
  EXPECT_EQ(kept[1], &facts[3]);

  const std::map<std::string, bool> suggestions = {{"1", true}, {"03", false}};
  // The end of the range is left out. Keys are compared as decimal text: "1" hides index 1, but
  // "03" does not hide 3.
  EXPECT_EQ(unseen_indices(0, 4, suggestions), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_TRUE(unseen_indices(2, 2, suggestions).empty());
  EXPECT_EQ(unseen_indices(9, 12, std::map<std::string, bool>{{"10", true}}),
            (std::vector<std::size_t>{9, 11}));
}

TEST(CollectionsTest, PathComponentStrings) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_component_strings("/ws/p/a.md"), (V{"/", "ws", "p", "a.md"}));
  EXPECT_EQ(path_component_strings("a/../b"), (V{"a", "..", "b"}));
  EXPECT_EQ(path_component_strings("./x"), (V{"x"}));
  EXPECT_EQ(path_component_strings("a//./b/"), (V{"a", "b"}));
  // On POSIX a backslash is an ordinary character, so the whole text is one component.
  EXPECT_EQ(path_component_strings("C:\\ws\\a.md"), (V{"C:\\ws\\a.md"}));
  EXPECT_EQ(path_component_strings(fs::path(std::string("/a\xff"))), (V{"/", "a\xEF\xBF\xBD"}));
  EXPECT_TRUE(path_component_strings("").empty());
}

TEST(CollectionsTest, LongSlugWordsAndMembers) {
  // Words of three letters or fewer are dropped, and the repeated "plan" is kept once.
  EXPECT_EQ(long_slug_words("plan-na-rok-2025-plan"), (std::set<std::string>{"2025", "plan"}));
  EXPECT_TRUE(long_slug_words("a--b").empty());
  EXPECT_TRUE(long_slug_words("").empty());
  EXPECT_EQ(long_slug_words("żółw-kot"), std::set<std::string>{"żółw"});

  const json::Value object = {{"error", "conflict"}, {"message", "m"}, {"detail", {1, 2}}};
  EXPECT_EQ(json::dump_compact(members_except_error(object)), R"({"detail":[1,2],"message":"m"})");
  EXPECT_EQ(json::dump_compact(members_except_error(json::Value{{"error", 1}})), "{}");
  EXPECT_EQ(json::dump_compact(members_except_error(json::Value{{"Error", 1}})), R"({"Error":1})");
  // A value that is not an object has no members to keep and gives an empty object.
  EXPECT_EQ(json::dump_compact(members_except_error(json::Value::array())), "{}");
}

class PngTest : public test::TempDirTest {};

TEST_F(PngTest, PngPathsIn) {
  for (const char* name : {"page-1.png", "page-2.PNG", "notes.txt", ".png"}) {
    test::write_file(dir() / "pages" / name, "x");
  }
  FolderListing listing(dir() / "pages");
  // The extension must be ".png" in small letters. The file named ".png" is out too, since a
  // leading dot starts a name, not an extension.
  EXPECT_EQ(png_paths_in(listing), std::vector<fs::path>{dir() / "pages/page-1.png"});
  // The listing can be read only once: png_paths_in has taken it to its end.
  EXPECT_FALSE(listing.next().has_value());
}

}  // namespace
}  // namespace mvl
