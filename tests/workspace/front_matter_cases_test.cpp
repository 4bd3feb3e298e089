// The table of front matter cases, block and body, that the pages' reader
// (frontend/src/shared/front_matter.ts) passes too.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file_read.h"
#include "core/json_record.h"
#include "workspace/convention.h"

namespace mvl {
namespace {

// Has the same two maps as the parsed FrontMatter, so the test can compare them directly.
struct ExpectedFrontMatter {
  std::map<std::string, std::string> scalars;
  std::map<std::string, std::vector<std::string>> lists;
};

// The pointer has no name and is not read: its type alone selects the overload for this record.
constexpr auto json_record(ExpectedFrontMatter*) {
  using R = ExpectedFrontMatter;
  using namespace json::fields;
  return record("ExpectedFrontMatter", required("scalars", &R::scalars),
                required("lists", &R::lists));
}

struct FrontMatterCase {
  std::string name;
  std::string text;
  // Empty means that the text must parse to no front matter at all, which differs from a block
  // with two empty maps.
  std::optional<ExpectedFrontMatter> front_matter;
  std::string body;
};

constexpr auto json_record(FrontMatterCase*) {
  using R = FrontMatterCase;
  using namespace json::fields;
  // front_matter may be null in the file, the other fields may not, so a case without a block has
  // to say so.
  return record("FrontMatterCase", required("name", &R::name), required("text", &R::text),
                nullable("front_matter", &R::front_matter), required("body", &R::body));
}

struct FrontMatterTable {
  std::vector<FrontMatterCase> cases;
};

constexpr auto json_record(FrontMatterTable*) {
  using namespace json::fields;
  return record("FrontMatterTable", required("cases", &FrontMatterTable::cases));
}

// The body is compared before the branch on front_matter, so texts without a block have their body
// checked too.
TEST(FrontMatterCasesTest, SharedTableWithThePages) {
  Result<std::string> text =
      read_file_text(std::filesystem::path(MVL_FIXTURES_DIR) / "front_matter_cases.json");
  ASSERT_TRUE(text.ok()) << text.error();
  Result<FrontMatterTable> table = json::read_text<FrontMatterTable>(*text);
  ASSERT_TRUE(table.ok()) << table.error();
  // With an empty table the loop would check nothing and the test would still pass.
  ASSERT_FALSE(table->cases.empty());
  for (const FrontMatterCase& c : table->cases) {
    EXPECT_EQ(front_matter_body(c.text), c.body) << c.name;
    const std::optional<FrontMatter> parsed = parse_front_matter(c.text);
    // Leaves the case here, since there is no expected record to dereference below.
    if (!c.front_matter) {
      EXPECT_FALSE(parsed.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed->scalars, c.front_matter->scalars) << c.name;
    EXPECT_EQ(parsed->lists, c.front_matter->lists) << c.name;
  }
}

}  // namespace
}  // namespace mvl
