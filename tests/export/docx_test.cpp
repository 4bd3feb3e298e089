/*
 * Tests DOCX export at two levels: write_docx turns Markdown and a template into package bytes in
 * memory, and export_docx writes a file, through an external pandoc or the built-in writer. The
 * writer tests pull one part out of the ZIP with part_of, load it with parse and query it by
 * XPath. The export tests put small shell scripts in place of pandoc inside a temporary folder and
 * read the output back to learn who made it: the scripts write plain text, while the built-in
 * writer gives a ZIP that starts with "PK".
 */
#include "export/docx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/child.h"
#include "os/lookup.h"
#include "os/tempdir.h"
#include "support/unprivileged.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Opens the archive straight from the caller's bytes. The 0 passed as the free flag leaves the
// buffer with the caller, so docx has to outlive z, which it does because z is closed before the
// return. A part that is not in the archive comes back as an empty string, and the caller's own
// check then fails.
std::string part_of(const std::string& docx, const char* name) {
  zip_error_t err;
  zip_source_t* src = zip_source_buffer_create(docx.data(), docx.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  if (z == nullptr) return {};
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[4096];
    // zip_fread gives 0 at the end and -1 on an error, so the count must be signed, and both
    // values end the loop.
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

// A parse error is recorded but does not stop the test; the queries that follow then run on
// whatever was loaded. load_string makes its own copy of the text, so the returned document does
// not depend on xml.
pugi::xml_document parse(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  return doc;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DocxTemplates, ById) {
  EXPECT_EQ(docx_template_for("business-report").heading_font, "Calibri Light");
  // Sizes are in half-points, the unit of w:sz, so 44 means 22 pt and 21 means 10.5 pt.
  EXPECT_EQ(docx_template_for("business-report").heading1_size, 44u);
  EXPECT_EQ(docx_template_for("minimal").body_size, 21u);
  EXPECT_EQ(docx_template_for("academic").body_font, "Times New Roman");
  // An id with other capitals and an empty id still give a usable template instead of an error.
  EXPECT_EQ(docx_template_for("Minimal").body_font, "Georgia");
  EXPECT_EQ(docx_template_for("").body_font, "Georgia");
}

TEST(DocxWriter, TitleHeadingsListsTables) {
  // One document holds all the edge cases: bullets nested seven deep, a numbered list cut in two
  // by a paragraph, a table row one cell short, and a code block with a CR and an empty line.
  std::string md =
      "---\ntitle: Report\nauthor: Ann\n---\n"
      "# Head\n\n"
      "- l1\n  - l2\n    - l3\n      - l4\n        - l5\n          - l6\n            - l7\n\n"
      "1. a\n2. b\n\npara\n\n3. c\n\n"
      "| A | B | C |\n|---|---|---|\n| x | *y* |\n\n"
      "```\nx < y\r\n\nz\n```\n";
  Result<std::string> docx = write_docx(md, docx_template_for("business-report"));
  ASSERT_TRUE(docx.ok()) << docx.error();
  pugi::xml_document doc = parse(part_of(*docx, "word/document.xml"));
  pugi::xml_node body = doc.child("w:document").child("w:body");
  // This XPath takes direct children of the body, so paragraphs inside table cells do not shift
  // the indexes used below.
  auto paragraphs = body.select_nodes("w:p");
  // Title: centred, bold, Calibri Light 44; author at 24; then an empty paragraph.
  pugi::xml_node title = paragraphs[0].node();
  // pugixml returns null handles for nodes it cannot find, and these read as "". A missing element
  // therefore fails the comparison instead of crashing the chain.
  EXPECT_STREQ(title.select_node("w:pPr/w:jc").node().attribute("w:val").value(), "center");
  EXPECT_STREQ(title.select_node("w:r/w:rPr/w:rFonts").node().attribute("w:ascii").value(),
               "Calibri Light");
  EXPECT_STREQ(title.select_node("w:r/w:rPr/w:sz").node().attribute("w:val").value(), "44");
  EXPECT_TRUE(title.select_node("w:r/w:rPr/w:b"));
  EXPECT_STREQ(paragraphs[1].node().select_node("w:r/w:rPr/w:sz").node().attribute("w:val").value(),
               "24");
  EXPECT_FALSE(paragraphs[2].node().first_child());
  pugi::xml_node head = paragraphs[3].node();
  EXPECT_STREQ(head.select_node("w:r/w:t").node().text().get(), "Head");
  EXPECT_STREQ(head.select_node("w:r/w:rPr/w:sz").node().attribute("w:val").value(), "44");

  // Bullets: levels 0..5, the seventh level stays at 5.
  std::vector<std::string> levels;
  std::vector<std::string> nums;
  // Selects the list paragraphs in document order. Both vectors grow together, so entry i of each
  // describes the same item: seven bullets, then a, b and c, ten in all.
  for (auto p : body.select_nodes("w:p[w:pPr/w:numPr]")) {
    levels.push_back(
        p.node().select_node("w:pPr/w:numPr/w:ilvl").node().attribute("w:val").value());
    nums.push_back(p.node().select_node("w:pPr/w:numPr/w:numId").node().attribute("w:val").value());
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "5", "0", "0", "0"}));
  // The bullets share list 1, "a" and "b" share list 2, and "c", which follows a paragraph, starts
  // list 3.
  EXPECT_EQ(nums, (std::vector<std::string>{"1", "1", "1", "1", "1", "1", "1", "2", "2", "3"}));

  pugi::xml_document numbering = parse(part_of(*docx, "word/numbering.xml"));
  pugi::xml_node n = numbering.child("w:numbering");
  EXPECT_STREQ(n.select_node("w:abstractNum[@w:abstractNumId='1']/w:lvl[@w:ilvl='5']/w:lvlText")
                   .node()
                   .attribute("w:val")
                   .value(),
               "\u25AA");
  // w:ilvl counts from 0 but the placeholders in w:lvlText count from 1, so level 2 must show
  // "%3.".
  EXPECT_STREQ(n.select_node("w:abstractNum[@w:abstractNumId='2']/w:lvl[@w:ilvl='2']/w:lvlText")
                   .node()
                   .attribute("w:val")
                   .value(),
               "%3.");
  EXPECT_EQ(n.select_nodes("w:num").size(), 3u);
  // The third list is a numbering instance of its own that points back to abstract definition 2,
  // the one with the "%3." level checked above.
  EXPECT_STREQ(
      n.select_node("w:num[@w:numId='3']/w:abstractNumId").node().attribute("w:val").value(), "2");

  // Table: 3 columns in every row, the head bold, missing cells empty.
  pugi::xml_node tbl = body.child("w:tbl");
  ASSERT_TRUE(tbl);
  EXPECT_STREQ(tbl.select_node("w:tblPr/w:tblW").node().attribute("w:w").value(), "9000");
  auto rows = tbl.select_nodes("w:tr");
  ASSERT_EQ(rows.size(), 2u);
  // The second row has two cells in the Markdown, so its third w:tc must have been added by the
  // writer.
  for (auto r : rows) EXPECT_EQ(r.node().select_nodes("w:tc").size(), 3u);
  EXPECT_TRUE(rows[0].node().select_node("w:tc/w:p/w:r/w:rPr/w:b"));
  // The path matches a bold run in any cell, so this rules out bold in the whole data row.
  EXPECT_FALSE(rows[1].node().select_node("w:tc/w:p/w:r/w:rPr/w:b"));
  EXPECT_STREQ(
      rows[1].node().select_nodes("w:tc")[1].node().select_node(".//w:t").node().text().get(), "y");

  // Code: one Consolas paragraph per line, CR dropped, an empty line kept.
  std::vector<std::string> code;
  // Code is found by its font. An empty source line must still produce a Consolas run, otherwise
  // the "" in the middle of the expected list would be missing.
  for (auto r : body.select_nodes("w:p/w:r[w:rPr/w:rFonts/@w:ascii='Consolas']"))
    code.push_back(r.node().child("w:t").text().get());
  EXPECT_EQ(code, (std::vector<std::string>{"x < y", "", "z"}));
}

TEST(DocxWriter, IllegalCharactersDroppedAndTextEscaped) {
  // U+0001 and U+FFFF (the bytes EF BF BF) are not allowed in XML 1.0 even as character
  // references, so they have to be dropped, not escaped.
  Result<std::string> docx = write_docx("a\x01 &<> b \xEF\xBF\xBF\n", docx_template_for("x"));
  ASSERT_TRUE(docx.ok());
  std::string xml = part_of(*docx, "word/document.xml");
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
  EXPECT_NE(xml.find("a &amp;&lt;&gt; b "), std::string::npos) << xml;
  EXPECT_TRUE(parse(xml).child("w:document"));
}

// The readers of the acceptance: pandoc and LibreOffice open the file.
TEST(DocxWriter, OpensInRealReaders) {
  TempDir dir = TempDir::create("docx").value();
  fs::path file = dir.path() / "t.docx";
  std::string md =
      "# H\n\ntext \x01 &<> **b**\n\n- a\n  - b\n\n1. x\n\n| A | B |\n|--|--|\n| 1 | 2 |\n";
  Result<std::string> docx = write_docx(md, docx_template_for("business-report"));
  ASSERT_TRUE(docx.ok());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before another program opens it.
  std::ofstream(file, std::ios::binary) << *docx;

  std::optional<std::string> pandoc = find_in_path("pandoc");
  // Without pandoc this half is passed over quietly, whereas a missing soffice further down marks
  // the test as skipped.
  if (pandoc) {
    ChildCommand cmd;
    cmd.program = *pandoc;
    cmd.args = {"-f", "docx", "-t", "plain", "--", file.string()};
    cmd.env = current_environment();
    Result<ChildResult> run = run_child(cmd);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_NE(run->out.find("text &<> b"), std::string::npos) << run->out;
  }
  std::optional<std::string> office = find_in_path("soffice");
  if (!office)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: the second reader is skipped";
  ChildCommand cmd;
  cmd.program = *office;
  // A profile inside the temporary folder keeps the run apart from the user's own LibreOffice
  // settings and from an instance that is already open.
  cmd.args = {"-env:UserInstallation=file://" + (dir.path() / "lo").string(),
              "--headless",
              "--convert-to",
              "pdf",
              "--outdir",
              dir.path().string(),
              file.string()};
  cmd.env = current_environment();
  cmd.time_limit = std::chrono::seconds(120);
  Result<ChildResult> run = run_child(cmd);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->succeeded()) << run->out << run->err;
  // The converter names its output after the input, t.docx to t.pdf. The file is checked as well
  // as the exit code, since a clean exit does not prove that a PDF was written.
  EXPECT_TRUE(fs::exists(dir.path() / "t.pdf")) << run->out << run->err;
}

// Fake pandoc programs: each failure gives the built-in file.
TEST(DocxExport, PandocFallbackRules) {
  TempDir dir = TempDir::create("pandoc").value();
  fs::path in = dir.path() / "doc.md";
  std::ofstream(in) << "# Built in\n";
  struct Case {
    const char* name;
    const char* script;
    bool pandoc_wins;
  };
  for (Case c : {
           // The loop in the script walks the arguments until it meets -o and takes the next one
           // as the output path. The failures differ on purpose: output with exit code 1, exit
           // code 0 with an empty file, and no end within the time limit. In the last, exec makes
           // sleep take over the shell's process, so no second process is left to stop.
           Case{"partial",
                "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                "printf 'partial' > \"$out\"; exit 1\n",
                false},
           Case{"empty",
                "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                ": > \"$out\"; exit 0\n",
                false},
           Case{"hangs", "exec sleep 30\n", false},
           Case{"good",
                "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                "printf 'PANDOC' > \"$out\"; exit 0\n",
                true},
       }) {
    fs::path fake = dir.path() / (std::string("pandoc-") + c.name);
    std::ofstream(fake) << "#!/bin/sh\n" << c.script;
    fs::permissions(fake, fs::perms::owner_all);
    fs::path out = dir.path() / (std::string(c.name) + ".docx");
    // Old content is put at the target first, so a run that leaves the output untouched cannot
    // pass.
    std::ofstream(out) << "stale";
    DocxExportOptions opts;
    opts.pandoc = fake.string();
    // Far below the 30 seconds of the hanging script, so that case ends by the limit.
    opts.pandoc_time_limit = std::chrono::milliseconds(500);
    Status s = export_docx(in, "# Built in\n", "academic", out, opts);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
    std::string bytes = read_file(out);
    if (c.pandoc_wins) {
      EXPECT_EQ(bytes, "PANDOC") << c.name;
    } else {
      EXPECT_EQ(bytes.substr(0, 2), "PK") << c.name;
      // The academic body font shows that the fallback still used the requested template.
      EXPECT_NE(part_of(bytes, "word/document.xml").find("Times New Roman"), std::string::npos);
    }
    // The temporary file would sit beside the output, for example ".partial.docx.tmp", and must be
    // gone whichever producer won.
    EXPECT_FALSE(fs::exists(dir.path() / ("." + std::string(c.name) + ".docx.tmp"))) << c.name;
  }
}

// A pandoc that cannot write DOCX is tried once, on the probe, and then
// skipped; one that can is probed once and used every time. Neither shows
// its messages.
TEST(DocxExport, PandocIsProbedOncePerRun) {
  TempDir dir = TempDir::create("probe").value();
  fs::path in = dir.path() / "doc.md";
  std::ofstream(in) << "# Built in\n";
  struct Case {
    const char* name;
    const char* script;
    // Expected starts of the script over three exports: the broken one runs for the probe alone,
    // the good one for the probe plus three exports, which makes 4.
    std::size_t runs;
    bool pandoc_wins;
  };
  for (Case c : {
           Case{"broken", "echo 'Could not find data file' >&2; exit 97\n", 1, false},
           Case{"good",
                "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                "echo 'a warning' >&2; printf 'PANDOC' > \"$out\"; exit 0\n",
                4, true},
       }) {
    const fs::path runs = dir.path() / (std::string(c.name) + ".runs");
    fs::path fake = dir.path() / (std::string("pandoc-") + c.name);
    // Each start appends one line to the .runs file before the case's own script goes on, so even
    // a failing run is counted.
    std::ofstream(fake) << "#!/bin/sh\necho run >> '" << runs.string() << "'\n" << c.script;
    fs::permissions(fake, fs::perms::owner_all);
    // One probe object is shared by the three exports of a case and made anew for the next case,
    // so a result cannot carry over between scripts.
    PandocDocxProbe probe;
    DocxExportOptions opts;
    opts.pandoc = fake.string();
    opts.probe = &probe;
    // The capture works on the file descriptor, so it would also catch messages from a child that
    // inherited stderr.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      const fs::path out = dir.path() / (std::string(c.name) + std::to_string(i) + ".docx");
      ASSERT_TRUE(export_docx(in, "# Built in\n", "academic", out, opts).ok()) << c.name;
      EXPECT_EQ(read_file(out).substr(0, 2), c.pandoc_wins ? "PA" : "PK") << c.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    std::size_t count = 0;
    for (char ch : read_file(runs)) count += ch == '\n' ? 1 : 0;
    EXPECT_EQ(count, c.runs) << c.name;
  }
}

TEST(DocxExport, UnwritableOutputGivesTheSystemText) {
  TempDir dir = TempDir::create("ro").value();
  DocxExportOptions no_pandoc;
  no_pandoc.pandoc = "";
  // A regular file used as a parent folder makes the system report "Not a directory", whatever the
  // user's rights.
  std::ofstream(dir.path() / "file") << "x";
  Status not_dir =
      export_docx(dir.path() / "a.md", "x", "", dir.path() / "file" / "a.docx", no_pandoc);
  ASSERT_FALSE(not_dir.ok());
  EXPECT_NE(not_dir.error().find("Not a directory"), std::string::npos) << not_dir.error();
  fs::path ro = dir.path() / "ro";
  fs::create_directory(ro);
  // Root ignores the permission bits of a folder, so the read-only case needs a user without
  // privileges.
  test::run_unprivileged(dir.path(), [&] {
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    DocxExportOptions opts;
    opts.pandoc = "";
    Status s = export_docx(dir.path() / "a.md", "x", "", ro / "a.docx", opts);
    // Rights come back before the assertions, because a failed ASSERT leaves the lambda at once
    // and would otherwise leave the folder locked.
    fs::permissions(ro, fs::perms::owner_all);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("Permission denied"), std::string::npos) << s.error();
  });
}

}  // namespace
}  // namespace mvl
