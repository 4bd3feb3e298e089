// The export command through the dispatcher over real files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "support/app_fixture.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;
using test::write_file;

// Builds the command's JSON arguments. The template has a default because the tests here vary only
// the file and the format.
std::string export_args(const fs::path& file, const std::string& format,
                        const std::string& template_id = "academic") {
  json::Value v = json::Value::object();
  v["filePath"] = file.string();
  v["format"] = format;
  v["templateId"] = template_id;
  return json::dump_compact(v);
}

// Reads up to four bytes to recognise a file type. The buffer has a fifth zero byte, so the result
// ends properly even when the file is short, and a missing file gives an empty string.
std::string head_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char buf[5] = {};
  in.read(buf, 4);
  return buf;
}

TEST_F(ShellTest, ExportDocumentNamesAndPlacesTheOutput) {
  use_workspace(workspace());
  const fs::path dir = workspace() / "proj";
  write_file(dir / "report.final.md", "# Report\n\nText.\n");
  fs::create_directories(dir / "deliverables");

  const json::Value pdf =
      value_of(call("export_document", export_args(dir / "report.final.md", "pdf")));
  // With a deliverables folder beside the source the output goes there, and only the last ending
  // is replaced: report.final.md becomes report.final.pdf.
  EXPECT_EQ(pdf, (dir / "deliverables" / "report.final.pdf").string());
  EXPECT_EQ(head_of(dir / "deliverables" / "report.final.pdf"), "%PDF");

  write_file(workspace() / "notes" / "a.md", "# A\n");
  const json::Value docx =
      value_of(call("export_document", export_args(workspace() / "notes" / "a.md", "docx")));
  // Without such a folder the output lands next to its source.
  EXPECT_EQ(docx, (workspace() / "notes" / "a.docx").string());
  // A docx file is a ZIP archive, which begins with "PK".
  EXPECT_EQ(head_of(workspace() / "notes" / "a.docx").substr(0, 2), "PK");
}

TEST_F(ShellTest, ExportDocumentRefusals) {
  use_workspace(workspace());
  write_file(workspace() / "a.md", "# A\n");
  // Format names are case-sensitive, so "PDF" is refused and no output appears in either format.
  EXPECT_EQ(call("export_document", export_args(workspace() / "a.md", "PDF")).error_text(),
            "unknown_format");
  EXPECT_FALSE(fs::exists(workspace() / "a.docx"));
  EXPECT_FALSE(fs::exists(workspace() / "a.pdf"));

  // A sibling folder whose name starts with the root's name is outside.
  fs::path sibling = workspace().string() + "-other";
  write_file(sibling / "a.md", "# A\n");
  EXPECT_EQ(call("export_document", export_args(sibling / "a.md", "pdf")).error_text(),
            "outside_workspace");
  // The dots are resolved before the check: x/../../a.md ends up one level above the workspace.
  EXPECT_EQ(call("export_document", export_args(workspace() / "x/../../a.md", "pdf")).error_text(),
            "outside_workspace");
  // A deliverables folder that is a link out of the workspace.
  write_file(workspace() / "linked" / "b.md", "# B\n");
  fs::create_directory_symlink(sibling, workspace() / "linked" / "deliverables");
  EXPECT_EQ(
      call("export_document", export_args(workspace() / "linked" / "b.md", "docx")).error_text(),
      "outside_workspace");
  // The refusal has to come before any writing, or the file would already lie behind the link.
  EXPECT_FALSE(fs::exists(sibling / "b.docx"));

  // These bytes are not valid UTF-8. The document is refused with the reader's message, and no PDF
  // is made.
  write_file(workspace() / "bad.md", std::string("\xff\xfe bad"));
  EXPECT_EQ(call("export_document", export_args(workspace() / "bad.md", "pdf")).error_text(),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(call("export_document", export_args(workspace() / "missing.md", "pdf")).error_text(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(workspace() / "bad.pdf"));

  // A compile error leaves no file.
  write_file(workspace() / "img.md", "![x](../outside.png)\n");
  // The image lies outside the document's folder and does not exist, so the failure comes from the
  // compile step, after the source was read.
  std::string err =
      call("export_document", export_args(workspace() / "img.md", "pdf")).error_text();
  EXPECT_TRUE(err.starts_with("Typst compile: ")) << err;
  EXPECT_FALSE(fs::exists(workspace() / "img.pdf"));
}

}  // namespace
}  // namespace mvl
