/*
 * Fixes the JSON form of portal pages and of the page list stored locally: which keys must be
 * there, which values stand in for absent ones, and the exact text written. Written texts are
 * compared as a whole, so key order and explicit nulls matter too.
 */
#include <gtest/gtest.h>

#include "knowledge/pages.h"

namespace mvl {
namespace {

TEST(PageRecords, RequiredKeysAndDefaults) {
  // The missing key is deep inside one paragraph, yet the whole response is refused, and the error
  // names the field.
  Result<PagesResponse> no_anchor = json::read_text<PagesResponse>(
      R"({"collection":{"id":3},"pages":[{"id":1,"number":1,"title":"T","paragraphs":[{"index":0}]}]})");
  ASSERT_FALSE(no_anchor.ok());
  EXPECT_NE(no_anchor.error().find("missing field `anchor`"), std::string::npos)
      << no_anchor.error();
  EXPECT_FALSE(json::read_text<PagesResponse>(R"({"pages":[]})").ok());

  // The unknown key "x" is ignored and a page may have a negative id. A collection may not, as the
  // last check shows.
  Result<PagesResponse> bare = json::read_text<PagesResponse>(
      R"({"collection":{"id":3,"x":1},"pages":[{"id":-1,"number":2,"title":"T",)"
      R"("paragraphs":[{"index":0,"anchor":"p0"}]}]})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_TRUE(bare->pages[0].paragraphs[0].cards.empty());
  // Keys absent from the input are written out with their defaults: empty strings, false, version
  // 0 with nulls, and an empty list of cards.
  EXPECT_EQ(
      json::write_compact(bare->pages[0]).value(),
      R"({"id":-1,"number":2,"title":"T","slug":"","state":"",)"
      R"("version":{"number":0,"acceptedAt":null,"acceptedBy":null},)"
      R"("paragraphs":[{"index":0,"anchor":"p0","heading":null,"text":"","linking":false,"cards":[]}]})");
  EXPECT_FALSE(json::read_text<PageCollection>(R"({"id":-3})").ok());
}

TEST(PageRecords, LocalPagesStoredPretty) {
  LocalPages local;
  // The collection name and team id are left unset, to show that they are stored as "" and null
  // and not dropped.
  local.collection_id = 9;
  local.fetched_at = 1700000000;
  DesktopPage page;
  page.id = 5;
  page.number = 1;
  page.title = "Onboarding";
  page.paragraphs.push_back(
      PageParagraph{0, "a0", "Start", "Text", false, {PageCardRef{"k-1", "Card", "fact"}}});
  page.file = "onboarding.md";
  local.pages.push_back(page);
  const std::string pretty = json::write_pretty(local).value();
  EXPECT_EQ(pretty, R"({
  "collectionId": 9,
  "collectionName": "",
  "teamId": null,
  "fetchedAt": 1700000000,
  "pages": [
    {
      "id": 5,
      "number": 1,
      "title": "Onboarding",
      "slug": "",
      "state": "",
      "version": {
        "number": 0,
        "acceptedAt": null,
        "acceptedBy": null
      },
      "paragraphs": [
        {
          "index": 0,
          "anchor": "a0",
          "heading": "Start",
          "text": "Text",
          "linking": false,
          "cards": [
            {
              "knowledgeId": "k-1",
              "title": "Card",
              "type": "fact"
            }
          ]
        }
      ],
      "file": "onboarding.md"
    }
  ]
})");
  // Reading the stored text must give an equal value, so no field is lost between writing and
  // reading.
  Result<LocalPages> back = json::read_text<LocalPages>(pretty);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, local);
}

}  // namespace
}  // namespace mvl
