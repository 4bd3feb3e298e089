/*
 * Checks how strictly the knowledge records are read from JSON: the manifest, a page of cards and
 * a sources answer. Small helpers wrap a fragment in an otherwise valid document, so a failure
 * points to the fragment. Reading is all or nothing, with one bad field refusing the document,
 * while unknown keys are ignored.
 */
#include <gtest/gtest.h>

#include "knowledge/records.h"

namespace mvl {
namespace {

// Puts one collection's JSON text inside a single valid team.
std::string manifest_with_collection(const std::string& collection) {
  return R"({"teams":[{"id":1,"name":"T","slug":"t","collections":[)" + collection + "]}]}";
}

TEST(KnowledgeRecords, ManifestFailsWholeOnBadIdsAndRepeatedKeys) {
  // Ids must be written as plain whole numbers, so "3.0" and "1e3" fail despite their whole
  // values. 4294967296 is one above the 32-bit limit.
  for (const std::string id : {"3.0", "1e3", "-1", "4294967296"}) {
    auto r = read_manifest(
        manifest_with_collection(R"({"id":)" + id + R"(,"name":"A","callbackId":"c"})"));
    EXPECT_FALSE(r.ok()) << id;
  }
  // Both values are the same, and the repeat is still refused.
  auto repeated =
      read_manifest(manifest_with_collection(R"({"id":1,"id":1,"name":"A","callbackId":"c"})"));
  ASSERT_FALSE(repeated.ok());
  EXPECT_NE(repeated.error().find("duplicate field `id`"), std::string::npos);
  // A status may be left out and then reads as empty, but null is no substitute for leaving it
  // out. The same holds for cardCount below.
  EXPECT_FALSE(read_manifest(manifest_with_collection(
                                 R"({"id":1,"name":"A","callbackId":"c","status":null})"))
                   .ok());
  EXPECT_FALSE(read_manifest(manifest_with_collection(
                                 R"({"id":1,"name":"A","callbackId":"c","cardCount":null})"))
                   .ok());
  EXPECT_FALSE(read_manifest(R"({"teams":[]},)").ok());
  // Blank space after the document is fine; the stray comma above is not.
  EXPECT_TRUE(read_manifest("{\"teams\":[]} \n\t").ok());
}

TEST(KnowledgeRecords, DefaultsAndFrontEndForm) {
  // The largest 32-bit id is accepted. Keys are case-sensitive, so "cardcount" is just another
  // unknown key and the count stays 0.
  auto r = read_manifest(manifest_with_collection(
      R"({"id":4294967295,"name":"A","callbackId":"c","cardcount":7,"extra":{"x":[1,{"y":null}]}})"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& c = r.value().teams[0].collections[0];
  EXPECT_EQ(c.card_count, 0u);
  EXPECT_EQ(c.status, "");
  EXPECT_FALSE(c.last_modified);
  // The front end gets every collection field, with the defaults written out and a missing date as
  // null.
  EXPECT_EQ(
      json::dump_compact(manifest_to_value(r.value())),
      R"({"teams":[{"collections":[{"callbackId":"c","cardCount":0,"id":4294967295,"lastModified":null,"name":"A","status":""}],"id":1,"name":"T","slug":"t"}]})");
  // Positional form: trailing optional fields may be left off.
  auto positional = read_manifest(R"({"teams":[[2,"T","t",[[5,"B","cb"]]]]})");
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional.value().teams[0].collections[0].id, 5u);
  // The callback id is not optional, so a two-item collection is too short.
  EXPECT_FALSE(read_manifest(R"({"teams":[[2,"T","t",[[5,"B"]]]]})").ok());
}

TEST(KnowledgeRecords, CardPageFieldRules) {
  // The card leaves out importanceScore and governed, so the fragment has to supply both, starting
  // with a comma.
  auto page = [](const std::string& card_extra) {
    return R"({"collection":{"id":1,"name":"A","callbackId":"c"},"pagination":{"page":1,"limit":500,"totalCount":1,"hasNextPage":false},"cards":[{"knowledgeId":"k","title":"t","knowledgeType":"fact","statement":"s","confidenceScore":0.5,"updatedAt":"u","createdAt":"c")" +
           card_extra + "}]}";
  };
  struct Case {
    std::string extra;
    bool ok;
  };
  // Page numbers must fit a signed 32-bit integer, and 2147483648 is one past the end. The flag
  // must be a real boolean, not 1 or "true". Null is allowed for entities.
  for (const Case& c : std::vector<Case>{
           {R"(,"importanceScore":1,"governed":true,"pageNumbers":[-2147483648,2147483647])", true},
           {R"(,"importanceScore":1,"governed":true,"pageNumbers":[2147483648])", false},
           {R"(,"importanceScore":1,"governed":1)", false},
           {R"(,"importanceScore":1,"governed":"true")", false},
           {R"(,"importanceScore":1,"governed":false,"entities":null)", true},
       }) {
    EXPECT_EQ(read_cards_page(page(c.extra)).ok(), c.ok) << c.extra;
  }
  auto ok = read_cards_page(page(R"(,"importanceScore":1,"governed":true,"entities":[])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().cards[0].importance_score, 1.0);
  // An empty list is kept as a list and not turned into "no entities".
  ASSERT_TRUE(ok.value().cards[0].entities);
  EXPECT_TRUE(ok.value().cards[0].entities->empty());
  // The repeated collection must be complete although it is not used.
  EXPECT_FALSE(
      read_cards_page(
          R"({"collection":{"id":1,"name":"A"},"cards":[],"pagination":{"page":1,"limit":1,"totalCount":0,"hasNextPage":false}})")
          .ok());
}

TEST(KnowledgeRecords, SourcesAnswerShapes) {
  // The answer must be an object holding a list of sources; a bare list, a missing key and null
  // are errors, not empty results.
  EXPECT_FALSE(read_sources(json::parse("[]").value()).ok());
  EXPECT_FALSE(read_sources(json::parse("{}").value()).ok());
  EXPECT_FALSE(read_sources(json::parse(R"({"sources":null})").value()).ok());
  auto r = read_sources(
      json::parse(R"({"sources":[{"id":1,"name":"a.pdf","content":null}],"x":1})").value());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value()[0].content);
}

}  // namespace
}  // namespace mvl
