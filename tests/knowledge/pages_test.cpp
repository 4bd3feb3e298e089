/*
 * Checks how a collection's pages become Markdown files in a folder, and how the local copy kept
 * beside them is read back. The plain tests pin the pieces that need no files: stems, page text,
 * JSON records, the fetch throttle and the feedback body. The PageFiles tests run
 * write_collection_pages and then look at the folder through text() and load_local_pages, and
 * later calls in a test build on the files left by earlier ones. Front matter links the two
 * halves, because its page_id and collection_id tell which files belong to which collection.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_read.h"
#include "knowledge/pages.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Number 1 and version 3 are fixed here and turn up in the expected front matter; a test about
// versions sets its own.
DesktopPage page(std::int64_t id, std::string slug, std::string title = "Intro") {
  DesktopPage p;
  p.id = id;
  p.number = 1;
  p.title = std::move(title);
  p.slug = std::move(slug);
  p.version.number = 3;
  return p;
}

PagesResponse answer(std::uint32_t collection, std::vector<DesktopPage> pages) {
  return PagesResponse{PageCollection{collection, "Handbook"}, std::move(pages)};
}

class PageFiles : public test::TempDirTest {
 protected:
  fs::path pages() const { return dir() / "pages"; }
  // Meant for files a test expects to exist, because the result is unwrapped without a check.
  std::string text(const std::string& name) const { return read_file_text(pages() / name).value(); }
};

TEST(PageStem, MadeFromTheSlug) {
  // The slug becomes 79 letters, a hyphen and a "b", 81 characters in all. The cut at 80 leaves
  // the hyphen last, and dropping it leaves 79.
  const std::string long_slug = std::string(79, 'a') + " b";
  // Accented letters fold to ASCII, and runs of spaces or punctuation shrink to one hyphen. When
  // nothing usable is left, the stem falls back to "page-" and the id.
  const struct {
    std::string slug;
    std::string stem;
  } cases[] = {
      {"  Zażółć Gęślą Jaźń! ", "zazolc-gesla-jazn"},
      {"", "page-17"},
      {"?!.", "page-17"},
      {"Setup: first  steps", "setup-first-steps"},
      {long_slug, std::string(79, 'a')},  // the cut ends on a hyphen, which goes
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(page_stem(c.slug, 17), c.stem) << c.slug;
  // The id is signed, so its minus sign follows the joining hyphen.
  EXPECT_EQ(page_stem("", -4), "page--4");
}

TEST(PageText, FrontMatterTitleAndParagraphsInIndexOrder) {
  DesktopPage p = page(9, "setup", "Setup: first steps");
  p.state = "Stale";  // only the exact word marks a stale page
  // Both values are trimmed, and the name's inner spaces shrink to one. In the expected text the
  // time is quoted, as is the title with its colon, while the name stays bare.
  p.version.accepted_at = " 2025-03-04T10:00:00Z ";
  p.version.accepted_by = "  Ann   Lee ";
  // The paragraphs are handed over as 3, 1, 2, 2. They must come out by index, and the two with
  // index 2 must keep their given order.
  PageParagraph third{3, "c", "Later", "Third.", false, {}};
  // The anchor goes into an HTML comment, so it is reduced first: spaces, dot, brackets and the
  // accented letter drop out, giving "Sekcja12wane". In the next paragraph "b--x" becomes "b-x",
  // since a double hyphen does not belong inside such a comment.
  PageParagraph first{1,        "Sekcja 1.2 (ważne)",
                      "Basics", " First.\nStill first. ",
                      false,    {PageCardRef{"k1", "", ""}, PageCardRef{" k 2 ", "", ""}}};
  PageParagraph second{2, "b--x", std::nullopt, "Second.", false, {}};
  // This title repeats the last heading written. The untitled paragraph in between does not reset
  // it, so no second "Basics" heading appears.
  PageParagraph again{2, "b2", "Basics", "Also second.", false, {}};
  p.paragraphs = {third, first, second, again};
  EXPECT_EQ(page_file_text(p, 42, " Team  handbook "),
            "---\npage_id: 9\nversion: 3\ncollection_id: 42\ncollection: Team handbook\nnumber: 1\n"
            "slug: setup\ntitle: \"Setup: first steps\"\nstate: current\n"
            "accepted_at: \"2025-03-04T10:00:00Z\"\naccepted_by: Ann Lee\n---\n"
            "# Setup: first steps\n"
            "\n## Basics\n\n<!-- Sekcja12wane -->\nFirst.\nStill first.\n\n*Karty: k1, k 2*\n"
            "\n<!-- b-x -->\nSecond.\n"
            "\n<!-- b2 -->\nAlso second.\n"
            "\n## Later\n\n<!-- c -->\nThird.\n");
  // Without acceptance data those two lines are left out, yet an empty collection name and slug
  // still get their keys. Markdown of blanks alone counts as no body, so the text ends at the
  // title.
  DesktopPage bare = page(1, "", "T");
  bare.markdown = "  \n ";
  EXPECT_EQ(page_file_text(bare, 1, ""),
            "---\npage_id: 1\nversion: 3\ncollection_id: 1\ncollection: \nnumber: 1\nslug: \n"
            "title: T\nstate: current\n---\n# T\n");
  // With no paragraphs the page's markdown serves as the body, trimmed and set off by one blank
  // line.
  bare.markdown = "\nBody *text*\n";
  EXPECT_TRUE(page_file_text(bare, 1, "").ends_with("# T\n\nBody *text*\n"));
}

TEST(PageRecords, ReadStrictlyWithDefaults) {
  auto read = [](const char* text) { return json::read_text<PagesResponse>(text); };
  // The smallest accepted answer: the collection needs no name, and a page needs just id, number
  // and title. Page ids may be negative.
  const auto minimal =
      read(R"({"collection":{"id":4},"pages":[{"id":-2,"number":1,"title":"T"}]})");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  const DesktopPage& p = minimal.value().pages.at(0);
  EXPECT_EQ(p.id, -2);
  EXPECT_TRUE(p.slug.empty() && p.state.empty() && p.paragraphs.empty() && p.markdown.empty());
  EXPECT_EQ(p.version.number, 0u);
  EXPECT_FALSE(p.version.accepted_at || p.file);
  // Leaving a field out differs from giving it badly: a page without "version" reads as version 0,
  // but an empty version object fails, and so does a null slug. Repeated keys, negative numbers
  // and missing required fields fail the whole answer too.
  for (
      const char* bad : {
          R"({"pages":[]})",
          R"({"collection":{"id":-1}})",
          R"({"collection":{"id":4},"pages":[{"id":1,"number":1}]})",
          R"({"collection":{"id":4},"pages":[{"id":1,"number":1,"title":"T","paragraphs":[{"index":0}]}]})",
          R"({"collection":{"id":4},"pages":[{"id":1,"number":1,"title":"T","version":{}}]})",
          R"({"collection":{"id":4},"pages":[{"id":1,"number":-1,"title":"T"}]})",
          R"({"collection":{"id":4},"collection":{"id":5}})",
          R"({"collection":{"id":4},"pages":[{"id":1,"number":1,"title":"T","slug":null}]})",
      })
    EXPECT_FALSE(read(bad).ok()) << bad;
  const auto local = json::read_text<LocalPages>(R"({"collectionId":42})");
  ASSERT_TRUE(local.ok());
  EXPECT_TRUE(local.value().collection_name.empty() && local.value().pages.empty());
  EXPECT_FALSE(local.value().team_id);
  EXPECT_EQ(local.value().fetched_at, 0u);
}

TEST(PagesThrottle, FetchesOnceEvery900Seconds) {
  const std::uint64_t now = 10'000;
  // Only the fetch time differs between the copies, so it alone decides the result.
  auto copy = [](std::uint64_t at) {
    return std::optional<LocalPages>(LocalPages{1, "", 5, at, {}});
  };
  EXPECT_TRUE(pages_fetch_due(std::nullopt, now));
  EXPECT_TRUE(pages_fetch_due(copy(0), now));
  // An age of 899 seconds is still fresh; at exactly 900 a fetch is due.
  EXPECT_FALSE(pages_fetch_due(copy(now - 899), now));
  EXPECT_TRUE(pages_fetch_due(copy(now - 900), now));
  // A copy dated 50 seconds ahead counts as fresh. Plain unsigned subtraction would wrap to a huge
  // age and report it as due.
  EXPECT_FALSE(pages_fetch_due(copy(now + 50), now));
}

TEST_F(PageFiles, ClashingStemsGetCollectionSuffixesAndOtherCollectionsStay) {
  // This file belongs to collection 7, so page 4 of collection 42 must step aside to guide-c42.md.
  // The next one lacks a page_id, does not count as a page file and gives up its name.
  test::write_file(pages() / "guide.md", "---\npage_id: 1\ncollection_id: 7\n---\nkept\n");
  test::write_file(pages() / "notes.md", "---\ncollection_id: 42\n---\nno page id: overwritten\n");
  // Three pages want the stem "intro": the first gets it plain, the second adds the collection,
  // the third adds a counter as well.
  auto counts =
      write_collection_pages(pages(), 5,
                             answer(42, {page(1, "intro"), page(2, "intro"), page(3, "intro"),
                                         page(4, "guide"), page(5, "notes")}),
                             100);
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(counts.value().written, 5u);
  for (const char* name : {"intro.md", "intro-c42.md", "intro-c42-2.md", "guide-c42.md"})
    EXPECT_TRUE(text(name).starts_with("---\npage_id: ")) << name;
  EXPECT_EQ(text("guide.md"), "---\npage_id: 1\ncollection_id: 7\n---\nkept\n");
  EXPECT_NE(text("notes.md").find("collection_id: 42"), std::string::npos);

  // The local copy records the file name chosen for each page, so the suffixes need not be worked
  // out again.
  const std::optional<LocalPages> local = load_local_pages(pages(), 42);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->team_id, 5);
  EXPECT_EQ(local->fetched_at, 100u);
  EXPECT_EQ(local->pages.at(2).file, "intro-c42-2.md");
}

TEST_F(PageFiles, UnchangedPagesAreLeftAndDroppedOnesRemoved) {
  DesktopPage with_markdown = page(2, "two");
  with_markdown.markdown = "Body";
  const PagesResponse full = answer(42, {page(1, "one"), with_markdown});
  ASSERT_TRUE(write_collection_pages(pages(), 5, full, 100).ok());
  // Kept to show that the second run does not touch the file, not even to write the same bytes.
  const auto before = fs::last_write_time(pages() / "one.md");
  // Carries matching ids but must survive the clean-up below, since its name starts with a dot.
  // The note after it survives for want of front matter.
  test::write_file(pages() / ".hidden.md", "---\npage_id: 1\ncollection_id: 42\n---\n");
  test::write_file(pages() / "mine.md", "my own note\n");

  // The same answer writes no page, yet the fetch time moves from 100 to 200. Without that, the
  // throttle would count from the older fetch.
  auto again = write_collection_pages(pages(), 5, full, 200);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().written, 0u);
  EXPECT_EQ(again.value().unchanged, 2u);
  EXPECT_EQ(fs::last_write_time(pages() / "one.md"), before);
  EXPECT_EQ(load_local_pages(pages(), 42)->fetched_at, 200u);
  // The JSON copy leaves out the markdown bodies, is indented and ends without a newline.
  const std::string copy = text(".collection-42.json");
  EXPECT_EQ(copy.find("\"markdown\""), std::string::npos);
  EXPECT_NE(copy.find("\"teamId\": 5"), std::string::npos);
  EXPECT_NE(copy.back(), '\n');

  auto dropped = write_collection_pages(pages(), 5, answer(42, {page(2, "two")}), 300);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(dropped.value().removed, 1u);
  EXPECT_FALSE(fs::exists(pages() / "one.md"));

  // An empty answer is a valid one: the last page file goes, and the local copy stays with an
  // empty list.
  auto cleared = write_collection_pages(pages(), 5, answer(42, {}), 400);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.value().removed, 1u);
  EXPECT_FALSE(fs::exists(pages() / "two.md"));
  EXPECT_TRUE(fs::exists(pages() / ".hidden.md"));
  EXPECT_TRUE(fs::exists(pages() / "mine.md"));
  EXPECT_TRUE(load_local_pages(pages(), 42)->pages.empty());
}

TEST_F(PageFiles, FrontMatterReaderAndLocalCopyReader) {
  // The page_id line must be present, but its value may be anything, even "x". The collection id
  // may have a plus sign and spaces around it, and must fit 32 bits: 4294967296 is one too many.
  // Without the opening dashes nothing is read.
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"---\npage_id: 1\ncollection_id: +42\n---\n", 42},
      {"---\npage_id: x\ncollection_id:  7 \n---\n", 7},
      {"---\ncollection_id: 7\n---\n", std::nullopt},
      {"---\npage_id: 1\ncollection_id: -7\n---\n", std::nullopt},
      {"---\npage_id: 1\ncollection_id: 4294967296\n---\n", std::nullopt},
      {"page_id: 1\ncollection_id: 7\n", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_file(dir() / "p.md", c.text);
    EXPECT_EQ(read_page_front_matter(dir() / "p.md"), c.id) << c.text;
  }
  EXPECT_FALSE(load_local_pages(dir(), 1));
  // Text after the JSON object voids the whole copy, which then reads the same as a missing one.
  test::write_file(dir() / ".collection-1.json", R"({"collectionId":1} x)");
  EXPECT_FALSE(load_local_pages(dir(), 1));
  EXPECT_FALSE(write_page_atomic("", "x").ok());
  EXPECT_EQ(write_page_atomic("", "x").error(), "bad path");
}

TEST(PageFeedbackBody, KindFirstThenTheSeenVersionAndParagraph) {
  LocalPages local{42, "", 5, 1, {}};
  DesktopPage p = page(9, "x");
  p.version.number = 4;
  p.paragraphs = {PageParagraph{2, "intro", std::nullopt, "t", false, {}}};
  local.pages = {p};
  const std::string long_comment(1500, 'y');
  // The reader saw version 3 while the local page is at 4, so the feedback no longer fits.
  EXPECT_EQ(page_feedback_body(local, 9, 3, 2, "intro", "missing", std::nullopt).error(), "Stale");
  // Page 8 is unknown and the kind has a capital letter; the kind error wins because it is checked
  // first.
  EXPECT_EQ(page_feedback_body(local, 8, 4, 2, "intro", "Missing", std::nullopt).error(),
            "Invalid:type");
  // Index and anchor must both match the same paragraph; either one alone gives "Stale".
  EXPECT_EQ(page_feedback_body(local, 9, 4, 2, "other", "missing", std::nullopt).error(), "Stale");
  EXPECT_EQ(page_feedback_body(local, 9, 4, 1, "intro", "missing", std::nullopt).error(), "Stale");
  // The comment is trimmed before the cut, so the leading blanks do not use up any of the 1000
  // characters.
  auto body = page_feedback_body(local, 9, 4, 2, "intro", "outdated", "  " + long_comment + " ");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(json::dump_compact(body.value()),
            R"({"anchor":"intro","comment":")" + std::string(1000, 'y') +
                R"(","paragraphIndex":2,"type":"outdated","version":4})");
  // A blank comment leaves the key out altogether.
  EXPECT_FALSE(
      page_feedback_body(local, 9, 4, 2, "intro", "incorrect", "   ").value().contains("comment"));
}

}  // namespace
}  // namespace mvl
