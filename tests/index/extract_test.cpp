/*
 * Checks how a file becomes plain text, and which failures count as a skip with a reason and which
 * as an error. The extension chooses the way: read as it is, strip HTML tags, read the text layer
 * of a PDF, or run pandoc or tesseract. A PDF with too little text goes on to OCR, which needs
 * pdftoppm and tesseract. The tests build their own PDFs and steer the tools by pointing PATH at a
 * private folder that is empty or holds links or scripts. Tests with the real tools need pandoc,
 * ImageMagick, pdftoppm and tesseract installed.
 */
#include "index/extract.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "os/child.h"
#include "os/lookup.h"
#include "os/tempdir.h"
#include "support/child_watch.h"
#include "support/temp_env.h"

namespace mvl {

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExtractOutcome and outside the unnamed one. Without it a failed comparison would not show the
// kind and the reason in readable form.
void PrintTo(const ExtractOutcome& o, std::ostream* os) {
  const char* kind = o.kind == ExtractKind::Text   ? "Text"
                     : o.kind == ExtractKind::Skip ? "Skip"
                                                   : "Error";
  *os << kind << "(\"" << o.value << "\")";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Small PDF files written from scratch: one page per entry, either a line of
// text in Helvetica or a grey-scale picture filling the page.

struct PdfPage {
  std::string text;           // a text page when `pixels` is empty
  std::string pixels;         // 8-bit grey, `width` x `height`
  int width = 0, height = 0;  // in pixels, shown at 150 dpi
};

// Writes the objects one after another, notes the byte offset of each, and ends with the
// cross-reference table that lists them. An object's number is its place in the list plus one, so
// the numbers handed out in the loop must match the order of the pushes. A text page followed by a
// picture page takes 4 and 5, then 6, 7 and 8.
std::string make_pdf(const std::vector<PdfPage>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, content,
  // and (for a picture) the image.
  std::vector<std::string> objects(3);
  std::string kids;
  int next = 4;
  std::vector<std::string> page_objects;
  for (const auto& page : pages) {
    int page_id = next++;
    int content_id = next++;
    kids += fmt::format("{} 0 R ", page_id);
    std::string content, resources, extra;
    double w = 612, h = 792;
    if (page.pixels.empty()) {
      std::string escaped;
      for (char c : page.text) {
        // Parentheses delimit a PDF string and a backslash escapes, so these three need a
        // backslash of their own.
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
      }
      content = fmt::format("BT /F1 18 Tf 72 700 Td ({}) Tj ET", escaped);
      resources = "<< /Font << /F1 3 0 R >> >>";
    } else {
      int image_id = next++;
      // PDF lengths are in points, 72 to the inch. A picture 1400 pixels wide at 150 dpi gives
      // 1400 * 72 / 150 = 672 points.
      w = page.width * 72.0 / 150.0;
      h = page.height * 72.0 / 150.0;
      // An image is drawn into a unit square, so the matrix scales that square to the full page.
      content = fmt::format("q {} 0 0 {} 0 0 cm /Im1 Do Q", w, h);
      resources = fmt::format("<< /XObject << /Im1 {} 0 R >> >>", image_id);
      // The pixels go in raw, without a filter, so the length is just their number, one byte each.
      extra = fmt::format(
          "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
          "/BitsPerComponent 8 /Length {} >>\nstream\n{}\nendstream",
          page.width, page.height, page.pixels.size(), page.pixels);
    }
    page_objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources {} /Contents {} 0 R >>", w,
        h, resources, content_id));
    page_objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    // The image goes last, as its number was taken after those of the page and its content.
    if (!extra.empty()) page_objects.push_back(extra);
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects.insert(objects.end(), page_objects.begin(), page_objects.end());

  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = pdf.size();
  // Entry 0 is the head of the free list, which is why the table and the trailer count one more
  // than there are objects.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An entry must be exactly 20 bytes, since readers find one by multiplying: ten digits, a blank,
  // five digits, a blank, the letter, a blank and the newline.
  for (size_t off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return pdf;
}

class ExtractTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::adopt_orphans();
  }

  fs::path file(std::string_view name, std::string_view content) {
    auto path = dir() / name;
    test::write_file(path, content);
    return path;
  }

  // Runs a real tool (found on PATH) and fails the test when it fails.
  void tool(std::string_view name, std::vector<std::string> args) {
    auto program = find_in_path(name);
    ASSERT_TRUE(program) << name << " is not installed";
    ChildCommand cmd;
    cmd.program = *program;
    cmd.args = std::move(args);
    cmd.env = current_environment();
    cmd.time_limit = 60s;
    auto run = run_child(cmd);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run->succeeded()) << name << ": " << run->err;
  }

  // Black text on a white picture, as 8-bit grey pixels (ImageMagick).
  PdfPage scanned_page(const std::string& text, int width = 1400, int height = 300) {
    auto raw = dir() / "page.gray";
    tool("convert", {"-size", fmt::format("{}x{}", width, height), "xc:white", "-font",
                     "DejaVu-Sans", "-pointsize", "56", "-fill", "black", "-annotate", "+40+170",
                     text, "-depth", "8", "gray:" + raw.string()});
    PdfPage page;
    page.pixels = test::read_file(raw);
    page.width = width;
    page.height = height;
    EXPECT_EQ(page.pixels.size(), static_cast<size_t>(width * height));
    return page;
  }

  // A folder of programs that stands in for PATH.
  fs::path bin() {
    // Repeated calls are fine, as creating a folder that exists is no error. With nothing added,
    // the folder makes every tool look missing.
    fs::create_directories(dir() / "bin");
    return dir() / "bin";
  }
  // The execute bits are needed for the script to run as a program. Scripts see the narrowed PATH
  // too, so they may use only shell built-ins and absolute paths.
  void fake_program(std::string_view name, std::string_view script) {
    auto path = bin() / name;
    test::write_file(path, script);
    ::chmod(path.c_str(), 0755);
  }
  // Looks the program up in the PATH of the moment, so it must run before a test narrows PATH to
  // bin().
  void link_real_program(std::string_view name) {
    auto real = find_in_path(name);
    ASSERT_TRUE(real) << name << " is not installed";
    fs::create_symlink(*real, bin() / name);
  }

  static std::vector<std::string> ocr_folders_left() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp_base_dir()))
      if (entry.path().filename().string().starts_with("mvl-ocr"))
        left.push_back(entry.path().string());
    return left;
  }
};

// ---------------------------------------------------------------------------

TEST_F(ExtractTest, ChoosesTheMethodByTheLowerCasedExtension) {
  test::ScopedEnv path("PATH", bin().c_str());  // no external program
  struct Case {
    std::string name;
    std::string content;
    ExtractOutcome want;
  } cases[] = {
      {"notes.MD", "# Notatki\n", ExtractOutcome::text("# Notatki\n")},
      {"a.markdown", "m", ExtractOutcome::text("m")},
      {"a.txt", "zażółć", ExtractOutcome::text("zażółć")},
      {"a.Text", "t", ExtractOutcome::text("t")},
      {"a.csv", "a;b\n", ExtractOutcome::text("a;b\n")},
      {"page.HTML", "<p>1 &lt; 2</p>\n", ExtractOutcome::text("1 &lt; 2\n")},
      {"page.htm", "a<b>b</b>c", ExtractOutcome::text("abc")},
      {"README", "x", ExtractOutcome::skip("brak rozszerzenia")},
      {".bashrc", "x", ExtractOutcome::skip("brak rozszerzenia")},
      {"trailing.", "x", ExtractOutcome::skip("brak rozszerzenia")},
      {"bad.\xff\xfe", "x", ExtractOutcome::skip("brak rozszerzenia")},
      {"image.tif", "x", ExtractOutcome::skip("nieobsługiwany typ: tif")},
      {"archive.tar.GZ", "x", ExtractOutcome::skip("nieobsługiwany typ: gz")},
      {"zwierzę.ŻÓŁW", "x", ExtractOutcome::skip("nieobsługiwany typ: żółw")},
      {"doc.docx", "x", ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)")},
      {"doc.PPTX", "x", ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)")},
      {"doc.odt", "x", ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)")},
      {"doc.rtf", "x", ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)")},
      {"photo.png", "x", ExtractOutcome::skip("brak tesseract (OCR obrazu)")},
      {"photo.JPG", "x", ExtractOutcome::skip("brak tesseract (OCR obrazu)")},
      {"photo.jpeg", "x", ExtractOutcome::skip("brak tesseract (OCR obrazu)")},
      {"photo.tiff", "x", ExtractOutcome::skip("brak tesseract (OCR obrazu)")},
      {"scan.pdf", make_pdf({{"", std::string(100, '\xff'), 10, 10}}),
       ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_document_text(file(c.name, c.content)), c.want) << c.name;
}

TEST_F(ExtractTest, EmptyPathGivesTheMissingToolReasons) {
  test::ScopedEnv path("PATH", "");  // only the current folder, which has none of the tools
  EXPECT_EQ(extract_document_text(file("d.docx", "x")),
            ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)"));
  EXPECT_EQ(extract_document_text(file("i.png", "x")),
            ExtractOutcome::skip("brak tesseract (OCR obrazu)"));
  // The five characters of "short" are too few for a text layer, so this PDF goes on to OCR as
  // well.
  EXPECT_EQ(extract_document_text(file("s.pdf", make_pdf({{"short", "", 0, 0}}))),
            ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)"));
}

// One of the two programs is not enough, and the reason names both whichever is missing. The link
// is made first, while the real PATH is still in force. ocr_pdf is called directly, so the text
// layer plays no part.
TEST_F(ExtractTest, ScannedPdfWithoutPdftoppmIsSkippedEvenWithTesseract) {
  link_real_program("tesseract");
  test::ScopedEnv path("PATH", bin().c_str());
  EXPECT_EQ(ocr_pdf(file("s.pdf", make_pdf({{"", "", 0, 0}}))),
            ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)"));
}

// A file that can't be read is an error, unlike a missing tool, which is a skip.
TEST_F(ExtractTest, UnreadableTextFilesAreErrors) {
  // Windows-1250 "zażółć": not UTF-8.
  auto cp1250 = extract_document_text(file("old.txt", "za\xbf\xf3\xb3\xe6"));
  EXPECT_EQ(cp1250.kind, ExtractKind::Error);
  EXPECT_THAT(cp1250.value, HasSubstr("valid UTF-8"));
  // HTML has to pass the same UTF-8 check as plain text.
  auto html = extract_document_text(file("old.html", "<p>\xb3</p>"));
  EXPECT_EQ(html.kind, ExtractKind::Error);
  auto missing = extract_document_text(dir() / "missing.md");
  EXPECT_EQ(missing.kind, ExtractKind::Error);
  EXPECT_THAT(missing.value, HasSubstr("No such file or directory"));
  fs::create_directories(dir() / "folder.md");
  // The extension alone chooses the way, so a folder named like a document gets as far as the read
  // and fails there.
  EXPECT_EQ(extract_document_text(dir() / "folder.md").kind, ExtractKind::Error);
}

// Everything from "<" to the next ">" goes, quotes or not, and a ">" outside a tag goes as well.
// In the title case the tag ends at the ">" inside the quotes, the rest of the attribute stays,
// and the real closing ">" is dropped as a stray. The content of a script stays, and an unclosed
// tag swallows the rest.
TEST(StripHtmlTagsTest, DropsTagsAndKeepsEverythingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b>b</b>c", "abc"},
      {"x > y", "x  y"},
      {"<p>1 &lt; 2</p>", "1 &lt; 2"},
      {"<script>var a = 1;</script>", "var a = 1;"},
      {"unclosed <tag and the rest", "unclosed "},
      {"<p title=\"ż>ó\">łąka</p>", "ó\"łąka"},
      {"  spaces\n\tstay  ", "  spaces\n\tstay  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html_tags(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------
// With the real tools.

TEST_F(ExtractTest, DocxThroughPandoc) {
  auto md =
      file("source.md", "# Sprawozdanie\n\nKwartalny raport o **przepływach** finansowych.\n");
  auto docx = dir() / "report.docx";
  tool("pandoc", {md.string(), "-o", docx.string()});
  auto got = extract_document_text(docx);
  ASSERT_EQ(got.kind, ExtractKind::Text) << got.value;
  EXPECT_THAT(got.value, HasSubstr("Sprawozdanie"));
  EXPECT_THAT(got.value, HasSubstr("przepływach finansowych"));
}

// The parentheses must come back without the backslashes make_pdf put in, and the pages must keep
// their order.
TEST_F(ExtractTest, PdfTextLayer) {
  auto pdf = file("text.pdf", make_pdf({{"Quarterly report about cash flow", "", 0, 0},
                                        {"Second page (with parentheses)", "", 0, 0}}));
  auto got = extract_document_text(pdf);
  ASSERT_EQ(got.kind, ExtractKind::Text) << got.value;
  EXPECT_THAT(got.value, HasSubstr("Quarterly report about cash flow"));
  EXPECT_THAT(got.value, HasSubstr("Second page (with parentheses)"));
  EXPECT_LT(got.value.find("Quarterly"), got.value.find("Second"));
}

// The limit is inclusive: the 19 letters from a to s are too few, and one more makes the layer
// count as text.
TEST_F(ExtractTest, PdfTextLayerBelowTwentyCharactersGoesToOcr) {
  test::ScopedEnv path("PATH", bin().c_str());  // so OCR stops at its first step
  EXPECT_EQ(extract_document_text(file("19.pdf", make_pdf({{"abcdefghijklmnopqrs", "", 0, 0}}))),
            ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)"));
  // This succeeds with an empty folder as PATH, so the text layer is read without any program from
  // there.
  auto twenty =
      extract_document_text(file("20.pdf", make_pdf({{"abcdefghijklmnopqrst", "", 0, 0}})));
  ASSERT_EQ(twenty.kind, ExtractKind::Text) << twenty.value;
  EXPECT_THAT(twenty.value, HasSubstr("abcdefghijklmnopqrst"));
}

// Different words on each page let the test see that both were read and in the right order. The
// working folder must be gone after a success.
TEST_F(ExtractTest, ScannedPdfIsReadPageByPage) {
  auto pdf = file("scan.pdf",
                  make_pdf({scanned_page("ALPHA FIRST PAGE"), scanned_page("BRAVO SECOND PAGE")}));
  auto got = extract_document_text(pdf);
  ASSERT_EQ(got.kind, ExtractKind::Text) << got.value;
  auto first = got.value.find("ALPHA FIRST PAGE");
  auto second = got.value.find("BRAVO SECOND PAGE");
  ASSERT_NE(first, std::string::npos) << got.value;
  ASSERT_NE(second, std::string::npos) << got.value;
  EXPECT_LT(first, second);
  EXPECT_TRUE(got.value.ends_with("\n"));
  EXPECT_THAT(ocr_folders_left(), ::testing::IsEmpty());
}

// The white page renders well but holds no letters, while the broken file already fails to render.
// Each has its own reason, and neither is an error, although the second is no PDF at all. The
// working folder must be gone on both ways out.
TEST_F(ExtractTest, OcrFailuresAreSkipsAndLeaveNoFolder) {
  auto blank = file("blank.pdf", make_pdf({{"", std::string(600 * 200, '\xff'), 600, 200}}));
  EXPECT_EQ(extract_document_text(blank), ExtractOutcome::skip("OCR nie wydobył tekstu"));
  auto broken = file("broken.pdf", "%PDF-1.4\nthis is not a PDF at all\n");
  EXPECT_EQ(extract_document_text(broken),
            ExtractOutcome::skip("render PDF do OCR nie powiódł się"));
  EXPECT_THAT(ocr_folders_left(), ::testing::IsEmpty());
}

TEST_F(ExtractTest, ImagesThroughTesseract) {
  auto png = dir() / "photo.png";
  tool("convert", {"-size", "1400x300", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "56",
                   "-fill", "black", "-annotate", "+40+170", "CHARLIE IMAGE TEXT", png.string()});
  auto got = extract_document_text(png);
  ASSERT_EQ(got.kind, ExtractKind::Text) << got.value;
  EXPECT_THAT(got.value, HasSubstr("CHARLIE IMAGE TEXT"));
  // tesseract is installed but rejects the file, so the reason differs from the one for a missing
  // program.
  EXPECT_EQ(extract_document_text(file("broken.png", "not an image")),
            ExtractOutcome::skip("OCR obrazu nie powiódł się"));
}

// ---------------------------------------------------------------------------
// With stand-ins for the tools.

TEST_F(ExtractTest, ToolsThatFailAfterPrinting) {
  fake_program("pandoc", "#!/bin/sh\necho some text\nexit 1\n");
  fake_program("tesseract", "#!/bin/sh\necho some text\nexit 1\n");
  test::ScopedEnv path("PATH", bin().c_str());
  EXPECT_EQ(extract_document_text(file("d.odt", "x")),
            ExtractOutcome::error("proces zakończył się błędem"));
  EXPECT_EQ(extract_document_text(file("i.jpg", "x")),
            ExtractOutcome::skip("OCR obrazu nie powiódł się"));
}

// The script writes each argument on its own line in brackets, so a name split at its blank would
// show up as two lines. It appends, so one log holds the pandoc call and then the tesseract call.
TEST_F(ExtractTest, ToolsGetTheArgumentsOfTheTable) {
  auto args = dir() / "args";
  auto script = "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> '" + args.string() +
                "'\necho output\n";
  fake_program("pandoc", script);
  fake_program("tesseract", script);
  test::ScopedEnv path("PATH", bin().c_str());
  auto doc = file("my doc.docx", "x");
  auto img = file("scan;1.png", "x");
  EXPECT_EQ(extract_document_text(doc), ExtractOutcome::text("output\n"));
  EXPECT_EQ(extract_document_text(img), ExtractOutcome::text("output\n"));
  // The "--" ends pandoc's options, so a path is not read as one even if it starts with a dash.
  // The names with a blank and a semicolon arrive whole, as no shell takes them apart.
  EXPECT_EQ(test::read_file(args), "[-t]\n[plain]\n[--]\n[" + doc.string() + "]\n[" + img.string() +
                                       "]\n[stdout]\n[-l]\n[pol+eng]\n");
}

TEST_F(ExtractTest, PandocPastItsLimitIsKilledWithItsChildren) {
  auto pid_file = dir() / "pandoc.pid";
  auto gc_file = dir() / "grandchild.pid";
  fake_program(
      "pandoc",
      fmt::format("#!/bin/sh\necho $$ > '{}'\n/bin/sleep 30 &\necho $! > '{}'\n/bin/sleep 30\n",
                  pid_file.string(), gc_file.string()));
  test::ScopedEnv path("PATH", bin().c_str());
  ExtractLimits limits;
  limits.office_secs = 1;
  auto start = std::chrono::steady_clock::now();
  auto got = extract_document_text_with(file("slow.docx", "x"), limits);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, ExtractOutcome::error("timeout ekstrakcji"));
  // At least the limit of one second must pass, and far less than the 30 seconds of sleep: the
  // call must not wait for the child, which still holds the inherited output.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  auto pgid = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
  EXPECT_TRUE(test::process_gone(static_cast<pid_t>(std::stol(test::read_file(gc_file)))));
  EXPECT_TRUE(test::group_gone(pgid));
  errno = 0;
  // Signal 0 sends nothing and only asks whether the group exists; ESRCH means it has no process
  // left. errno is cleared first so that an old value can't pass for the answer.
  EXPECT_EQ(::kill(-pgid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ExtractTest, RunToolWithTimeout) {
  auto ok = run_tool_with_timeout({"/bin/sh", {"-c", "printf 'ż\\n'; echo noise >&2"}}, 5);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "ż\n");  // standard error discarded
  // Output that is not UTF-8 gives an empty string and still counts as success, unlike a text file
  // with such bytes, which is an error.
  auto invalid = run_tool_with_timeout({"/bin/sh", {"-c", "printf '\\377'"}}, 5);
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(*invalid, "");
  // Death by a signal is reported with the same words as a non-zero exit.
  auto failed = run_tool_with_timeout({"/bin/sh", {"-c", "kill -KILL $$"}}, 5);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "proces zakończył się błędem");
  // A program that can't be started gives the system's own message instead, so the two failures
  // can be told apart.
  auto missing = run_tool_with_timeout({(dir() / "nothing").string(), {}}, 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace mvl
