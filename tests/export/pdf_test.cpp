/*
 * Runs export_pdf from Markdown to finished PDF through node and the Typst driver in the build's
 * resources, then inspects the result with the poppler command-line tools. The fixture lays out a
 * document folder with one image inside and another just outside it, which the tests on image
 * paths rely on. Failure tests replace opts_.node and opts_.driver with ordinary system programs
 * or a shell script to force a crash, an exit code or a time-out. Scratch folders live in the
 * shared temporary folder, so the tests compare their number before and after an export.
 */
#include "export/pdf.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zlib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/child.h"
#include "os/lookup.h"
#include "os/tempdir.h"
#include "support/child_watch.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// A PNG of one colour, made here so the test needs no binary fixture.
std::string solid_png(unsigned w, unsigned h) {
  // PNG stores integers with the high byte first: 300 becomes 00 00 01 2C.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    // The checksum covers the chunk type and the data but not the length field, which is why body
    // joins just those two.
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  std::string raw;
  for (unsigned y = 0; y < h; ++y) {
    // Every PNG row starts with a filter byte, and 0 means unfiltered. A 300 by 200 image thus has
    // 200 * (1 + 900) = 180200 raw bytes.
    raw += '\0';
    for (unsigned x = 0; x < w; ++x) raw += std::string("\xE0\x10\x10", 3);
  }
  // compressBound gives the worst case for the buffer; compress then stores the real length in
  // size, and the string is cut to it.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  // The explicit length is needed because the literal holds zero bytes, which would end a C string
  // early.
  std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

// Problems come back as text: a missing tool or a failed start yields a message in place of the
// output, so it appears in the caller's failure report. The exit code is not looked at.
std::string tool_output(const std::string& tool, std::vector<std::string> args) {
  std::optional<std::string> program = find_in_path(tool);
  if (!program) return "(missing " + tool + ")";
  ChildCommand cmd;
  cmd.program = *program;
  cmd.args = std::move(args);
  cmd.env = current_environment();
  Result<ChildResult> run = run_child(cmd);
  return run.ok() ? run->out : run.error();
}

// Whether some line of `text` is `want` once trimmed (a page number).
bool has_line(const std::string& text, const std::string& want) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The form feed is trimmed too, since pdftotext puts one at a page break. "   1 " matches "1",
    // but "1.1" does not, and a blank line is passed over.
    size_t b = line.find_first_not_of(" \f"), e = line.find_last_not_of(" \f");
    if (b != std::string::npos && line.substr(b, e - b + 1) == want) return true;
  }
  return false;
}

class PdfExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests may rely on dir_ being
    // set.
    if (!find_in_path("node")) GTEST_SKIP() << "node is not installed";
    dir_ = std::make_unique<TempDir>(TempDir::create("pdf").value());
    fs::create_directories(dir_->path() / "doc" / "img");
    std::ofstream(dir_->path() / "doc" / "img" / "p.png", std::ios::binary) << solid_png(300, 200);
    // This image exists but lies above doc(), so refusing it has to come from the folder rule and
    // not from a missing file.
    std::ofstream(dir_->path() / "x.png", std::ios::binary) << solid_png(4, 4);
    // Driver from the build's resources folder.
    const char* build = std::getenv("MVL_BUILD_DIR");
    // A fatal failure here stops the test before its body, so no export runs with an unset driver
    // path.
    ASSERT_NE(build, nullptr);
    opts_.driver = fs::path(build) / "resources" / "typst" / "export_pdf.js";
  }
  fs::path doc() const { return dir_->path() / "doc"; }
  fs::path write_pdf(const std::string& pdf, const char* name) {
    fs::path out = dir_->path() / name;
    std::ofstream(out, std::ios::binary) << pdf;
    return out;
  }

  // Held by pointer because the folder is made in SetUp, after the check for node.
  std::unique_ptr<TempDir> dir_;
  PdfExportOptions opts_;
};

// Picks text that is easily lost on the way: Polish letters that the fonts must cover, "//" which
// begins a comment in Typst, a cell that starts with a minus, and a code block whose info string
// has two words.
const char* kDoc =
    "---\ntitle: Rapport\nauthor: Ann\n---\n"
    "# Intro\n\n## Scope\n\nZażółć gęślą jaźń, *italic*, **bold**, `code` and a // b.\n\n"
    "![pic](img/p.png)\n\n| A | B |\n|---|---|\n| 1.5 | -5 |\n\n```toml extra\nx = \"y\"\n```\n";

TEST_F(PdfExport, AcademicNumbersHeadingsAndPagesAndShowsTheImage) {
  Result<std::string> pdf = export_pdf(kDoc, "academic", doc(), opts_);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  fs::path file = write_pdf(*pdf, "a.pdf");
  std::string text = tool_output("pdftotext", {"-layout", file.string(), "-"});
  // "1.1" occurs nowhere in kDoc, so it can come only from the numbering of the Scope heading.
  EXPECT_NE(text.find("1.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Zażółć gęślą jaźń"), std::string::npos) << text;
  EXPECT_NE(text.find("a // b"), std::string::npos) << text;
  // The page number at the foot of the page.
  EXPECT_TRUE(has_line(text, "1")) << text;

  std::string fonts = tool_output("pdffonts", {file.string()});
  std::istringstream lines(fonts);
  std::string line;
  int faces = 0;
  while (std::getline(lines, line)) {
    // pdffonts prints a title line and a line of dashes before the fonts; the remaining lines name
    // one font each.
    if (line.starts_with("name") || line.starts_with("---")) continue;
    ++faces;
    bool ours = line.find("Inter") != std::string::npos ||
                line.find("SourceSerif4") != std::string::npos ||
                line.find("JetBrainsMono") != std::string::npos;
    EXPECT_TRUE(ours) << line;
  }
  // Without this check an empty listing would pass, as the loop would have had nothing to test.
  EXPECT_GT(faces, 0) << fonts;

  // The image: a red area on the first page.
  fs::path png = dir_->path() / "page";
  tool_output("pdftoppm", {"-png", "-r", "30", "-f", "1", "-l", "1", "-singlefile", file.string(),
                           png.string()});
  // With no output name pdftoppm writes the picture to standard output, as binary PPM.
  std::string ppm =
      tool_output("pdftoppm", {"-r", "30", "-f", "1", "-l", "1", "-singlefile", file.string()});
  size_t red = 0;
  size_t header_end = 0;
  // The PPM header has three lines: the format, the size and the highest value. The loop stops
  // just past the third line feed, on the first pixel byte.
  for (int lf = 0; lf < 3 && header_end < ppm.size(); ++header_end)
    if (ppm[header_end] == '\n') ++lf;
  for (size_t i = header_end; i + 2 < ppm.size(); i += 3) {
    auto r = static_cast<unsigned char>(ppm[i]), g = static_cast<unsigned char>(ppm[i + 1]);
    // The test image has red 224 and green 16, so it meets both limits, while white paper fails on
    // green.
    if (r > 200 && g < 60) ++red;
  }
  EXPECT_GT(red, 200u) << "no image on the first page";
  EXPECT_TRUE(fs::exists(dir_->path() / "page.png"));
}

TEST_F(PdfExport, MinimalHasNoNumbers) {
  Result<std::string> pdf = export_pdf("# Intro\n\n## Scope\n\nText.\n", "minimal", doc(), opts_);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  std::string text = tool_output("pdftotext", {write_pdf(*pdf, "m.pdf").string(), "-"});
  EXPECT_EQ(text.find("1.1"), std::string::npos) << text;
  // The page number would stand alone on its line, so the search is for a whole line and not for
  // the digit.
  EXPECT_FALSE(has_line(text, "1")) << text;
}

TEST_F(PdfExport, ImagesOutsideTheFolderOrMissingFail) {
  // One path leaves the folder, one names no file, and one tries to climb out from a leading
  // slash. The message must repeat each as it was written.
  for (const char* path : {"../x.png", "nope.png", "/../x.png"}) {
    Result<std::string> pdf =
        export_pdf(std::string("![a](") + path + ")\n", "minimal", doc(), opts_);
    ASSERT_FALSE(pdf.ok()) << path;
    EXPECT_TRUE(pdf.error().starts_with("Typst compile: ")) << pdf.error();
    EXPECT_NE(pdf.error().find(path), std::string::npos) << pdf.error();
  }
  // A link inside the folder that leads out of it is refused too.
  fs::create_symlink(dir_->path() / "x.png", doc() / "link.png");
  Result<std::string> linked = export_pdf("![a](link.png)\n", "minimal", doc(), opts_);
  ASSERT_FALSE(linked.ok());
  EXPECT_TRUE(linked.error().starts_with("Typst compile: ")) << linked.error();
}

TEST_F(PdfExport, EveryBadImageIsNamedByTheDocumentsOwnPath) {
  Result<std::string> pdf = export_pdf(
      "![a](img/gone.png)\n\n![p](img/p.png)\n\n![b](./missing/b.png)\n\n![c](../x.png)\n",
      "minimal", doc(), opts_);
  ASSERT_FALSE(pdf.ok());
  const std::string& error = pdf.error();
  EXPECT_TRUE(error.starts_with("Typst compile: ")) << error;
  // All three bad images must be reported by a single run, including the "./" the author typed.
  for (const char* named :
       {"(searched at img/gone.png)", "(searched at ./missing/b.png)", "(../x.png)"})
    EXPECT_NE(error.find(named), std::string::npos) << named << "\n" << error;
  // Neither the internal scratch path nor the good image may appear in the message.
  EXPECT_EQ(error.find("mvl-typst-"), std::string::npos) << error;
  EXPECT_EQ(error.find("p.png"), std::string::npos) << error;
}

// The scratch folders of the compiler runs in the temporary folder.
std::size_t typst_scratch_folders() {
  std::size_t n = 0;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields no entries and a count of 0
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator(temp_base_dir(), ec))
    n += entry.path().filename().string().starts_with("mvl-typst-") ? 1 : 0;
  return n;
}

TEST_F(PdfExport, TheScratchFolderOfAKilledExportIsRemovedByTheNext) {
  const fs::path parent = temp_base_dir();
  // The process id in the folder name tells whether its owner still lives. An ended id marks a
  // leftover, while the parent of this test is sure to be running.
  const fs::path killed = parent / ("mvl-typst-" + std::to_string(test::ended_pid()) + "-aaaaaa");
  const fs::path running = parent / ("mvl-typst-" + std::to_string(::getppid()) + "-bbbbbb");
  // The subfolder makes the leftover non-empty, so its removal has to be recursive.
  fs::create_directories(killed / "sub");
  fs::create_directories(running);
  ASSERT_TRUE(export_pdf("x\n", "minimal", doc(), opts_).ok());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running)) << "a running export's folder stays";
  // This folder lies outside dir_, so the test removes it itself.
  fs::remove_all(running);
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(PdfExport, DeepDocumentsExportAndLeaveNoScratchFolder) {
  const std::size_t before = typst_scratch_folders();
  for (const std::string& md : {repeated("> ", 5000) + "deep\n", repeated("- ", 5000) + "x\n",
                                repeated("> - ", 2000) + "x\n"}) {
    Result<std::string> pdf = export_pdf(md, "minimal", doc(), opts_);
    ASSERT_TRUE(pdf.ok()) << pdf.error().substr(0, 2000);
    const std::string text = tool_output("pdftotext", {write_pdf(*pdf, "deep.pdf").string(), "-"});
    // None of the sources contains this word, so it must have been added by the exporter.
    EXPECT_NE(text.find("Uwaga"), std::string::npos) << text;
  }
  EXPECT_EQ(typst_scratch_folders(), before);
}

TEST_F(PdfExport, ACrashedCompilerIsAClearErrorAndLeavesNoScratchFolder) {
  const std::size_t before = typst_scratch_folders();
  const fs::path crash = dir_->path() / "crash.sh";
  // The stand-in ends by a signal without leaving a core dump behind.
  std::ofstream(crash) << "cat > /dev/null\nulimit -c 0\nkill -SEGV $$\n";
  opts_.node = "/bin/sh";
  opts_.driver = crash;
  Result<std::string> pdf = export_pdf("x", "", doc(), opts_);
  ASSERT_FALSE(pdf.ok());
  EXPECT_TRUE(pdf.error().starts_with("Typst compile: the compiler crashed (")) << pdf.error();
  EXPECT_EQ(typst_scratch_folders(), before);

  // The same path gets a new script, so the options stay as they are and only the way of failing
  // changes.
  std::ofstream(crash) << "cat > /dev/null\nexit 7\n";
  pdf = export_pdf("x", "", doc(), opts_);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), "Typst compile: the compiler failed with exit code 7");
}

// Debian's poppler warns about an explicit "/Suspects false"; our files
// read without a warning.
TEST_F(PdfExport, ReadsWithoutWarnings) {
  Result<std::string> pdf = export_pdf("# Intro\n\nText.\n", "academic", doc(), opts_);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  std::optional<std::string> pdfinfo = find_in_path("pdfinfo");
  if (!pdfinfo) GTEST_SKIP() << "pdfinfo is not installed";
  ChildCommand cmd;
  cmd.program = *pdfinfo;
  cmd.args = {write_pdf(*pdf, "w.pdf").string()};
  cmd.env = current_environment();
  Result<ChildResult> run = run_child(cmd);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->succeeded()) << run->err;
  // A warning need not change the exit code, so the error stream itself must be empty.
  EXPECT_EQ(run->err, "");
  EXPECT_NE(run->out.find("Pages:"), std::string::npos) << run->out;
}

TEST_F(PdfExport, DriverTimeOut) {
  // Together these start "sleep 5", which outlasts the 300 ms limit.
  opts_.node = "/bin/sleep";
  opts_.driver = "5";
  opts_.time_limit = std::chrono::milliseconds(300);
  Result<std::string> pdf = export_pdf("x", "", doc(), opts_);
  ASSERT_FALSE(pdf.ok());
  EXPECT_TRUE(pdf.error().starts_with("Typst compile: ")) << pdf.error();
}

}  // namespace
}  // namespace mvl
