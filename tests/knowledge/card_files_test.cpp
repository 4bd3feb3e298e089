/*
 * Checks the written form of knowledge cards: a card becomes a file name and a Markdown text with
 * front matter, that text is read back, and a list of cards becomes an index page. The cases start
 * from one filled-in card and change just the fields they are about. Texts are compared as whole
 * strings, so key order, spacing and number format are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "knowledge/card_files.h"

namespace mvl {
namespace {

Card base_card() {
  // The scores show the two-decimal format: 0.5 is written as 0.50 and 1 as 1.00. Documents, pages
  // and queries stay unset, so a plain card has neither a source line nor a queries list.
  Card c;
  c.knowledge_id = "k1";
  c.title = "Title";
  c.knowledge_type = "fact";
  c.statement = "Body text.";
  c.importance_score = 0.5;
  c.confidence_score = 1;
  c.updated_at = "2025-01-02";
  c.created_at = "2025-01-01";
  return c;
}

TEST(KnowledgeCardFiles, CardFileCasesAndReadBack) {
  struct Case {
    std::string name;
    Card card;
    std::string file_name;
    std::string expected_head;  // the front matter up to and including the closing line
  };
  Card colon = base_card();
  // Both ':' and '/' turn into '_' in the file name, while the front matter keeps the id as it is.
  // The id therefore has to be read from the text, not from the name.
  colon.knowledge_id = "a:b/c";
  Card no_docs = base_card();
  // A list that is present but empty gives no source line, even with page 3 set: page numbers are
  // written behind a document name.
  no_docs.source_documents = std::vector<std::string>{};
  no_docs.page_numbers = std::vector<std::int32_t>{3};
  no_docs.section_context = "";
  Card two_docs = base_card();
  // With two documents the source line names just the first, X.
  two_docs.source_documents = std::vector<std::string>{"X", "Y"};
  two_docs.governed = true;
  Card pages = base_card();
  pages.source_documents = std::vector<std::string>{"Umowa.pdf"};
  pages.page_numbers = std::vector<std::int32_t>{3, 7};
  pages.queryable_as = std::vector<std::string>{"Plan: Q1"};
  Card hostile = base_card();
  // Written bare, this id would close the front matter early and this type would add a second id
  // line. Quoting with escaped line ends keeps both on one line, and reading gives the line ends
  // back.
  hostile.knowledge_id = "x\n---\ny";
  hostile.knowledge_type = "fact\nid: z";
  const std::string tail = "updated: 2025-01-02\ncreated: 2025-01-01\n---\n";
  const std::vector<Case> cases = {
      {"colon id", colon, "a_b_c.md",
       "---\nid: a:b/c\ntype: fact\nimportance: 0.50\nconfidence: 1.00\ngoverned: false\n" + tail},
      {"no documents", no_docs, "k1.md",
       "---\nid: k1\ntype: fact\nimportance: 0.50\nconfidence: 1.00\ngoverned: false\n" + tail},
      {"two documents", two_docs, "k1.md",
       "---\nid: k1\ntype: fact\nimportance: 0.50\nconfidence: 1.00\ngoverned: true\nsource: X\n" +
           tail},
      {"pages", pages, "k1.md",
       "---\nid: k1\ntype: fact\nimportance: 0.50\nconfidence: 1.00\ngoverned: false\nsource: "
       "Umowa.pdf (s. 3, 7)\n"
       "updated: 2025-01-02\ncreated: 2025-01-01\nqueries:\n  - \"Plan: Q1\"\n---\n"},
      {"line ends in id", hostile, "x\n---\ny.md",
       "---\nid: \"x\\n---\\ny\"\ntype: \"fact\\nid: z\"\nimportance: 0.50\nconfidence: "
       "1.00\ngoverned: false\n" +
           tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(card_file_name(c.card), c.file_name);
    const std::string text = card_file_text(c.card);
    EXPECT_EQ(text, c.expected_head + "\n# Title\n\nBody text.\n");
    auto back = read_card_file(text, "p");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, c.card.knowledge_id);
    EXPECT_EQ(back->card_type, c.card.knowledge_type);
    EXPECT_EQ(back->title, "Title");
    EXPECT_EQ(back->statement, "Body text.");
    EXPECT_EQ(back->governed, c.card.governed);
    EXPECT_DOUBLE_EQ(back->importance, 0.5);
  }
  // The source comes back as the joined text; it is not split again into a document and its pages.
  auto pages_back = read_card_file(card_file_text(pages), "p");
  EXPECT_EQ(pages_back->source, "Umowa.pdf (s. 3, 7)");
  EXPECT_EQ(pages_back->queries, std::vector<std::string>{"Plan: Q1"});
}

TEST(KnowledgeCardFiles, ReaderDefaultsAndUnusableNames) {
  // Without a "# " heading the title falls back to the id, and a missing type to "fact". "True"
  // with a capital letter does not count as true.
  auto r = read_card_file("---\nid: a\ngoverned: True\n---\nplain body\n", "p");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "a");
  EXPECT_EQ(r->statement, "plain body");
  EXPECT_EQ(r->card_type, "fact");
  EXPECT_FALSE(r->governed);
  EXPECT_FALSE(read_card_file("no front matter", "p"));
  Card c = base_card();
  // The explicit length 3 is needed, or the string would end at the zero byte. The size is printed
  // on failure because 0, 300, 3 and 2 tell the four ids apart.
  for (const std::string& id :
       {std::string(), std::string(300, 'a'), std::string("a\0b", 3), std::string("..")}) {
    c.knowledge_id = id;
    EXPECT_FALSE(card_file_name(c)) << id.size();
  }
  EXPECT_EQ(yaml_scalar(" x"), "\" x\"");
  EXPECT_EQ(yaml_scalar("a\"b"), "a\"b");
  EXPECT_EQ(yaml_scalar("a\\:b"), "\"a\\\\:b\"");
}

TEST(KnowledgeCardFiles, IndexOrdersCardsWithinSections) {
  std::vector<Card> cards;
  auto add = [&](std::string id, std::string type, double importance) {
    Card c = base_card();
    c.knowledge_id = std::move(id);
    c.knowledge_type = std::move(type);
    c.importance_score = importance;
    c.title = "T";
    cards.push_back(c);
  };
  // Higher importance comes first and equal scores go by id, hence c, a, b. The card of type
  // "other" gets no line in the index, although the header says 4 cards.
  add("b", "fact", 0.9);
  add("a", "fact", 0.9);
  add("c", "fact", 0.95);
  add("z", "other", 1);
  CollectionInfo info;
  info.name = "Kol";
  EXPECT_EQ(
      collection_index_text(info, cards, 4, "2025-01-01T00:00:00+00:00"),
      "---\ncollection: Kol\ncards: 4\nlast_sync: 2025-01-01T00:00:00+00:00\n---\n\n# Kol\n\n"
      "> Automatycznie zsyncowana kolekcja z Mervoline. Nie edytuj ręcznie.\n\n## Karty wiedzy\n"
      "\n### Fakty\n- [[c]] \u2014 T (0.95)\n- [[a]] \u2014 T (0.90)\n- [[b]] \u2014 T (0.90)\n");
}

}  // namespace
}  // namespace mvl
