// The document exporters on a document of about 20 pages.
//
//   export_bench
//
// Builds the document from the repository's own prose (docs/architecture.md
// and README.md, paragraphs taken in turn, lists, tables and code blocks
// kept as written) until it holds about 9,000 words, with five images
// (generated PNG files of 600 by 400 pixels) spread through it, in a private
// temporary folder. Then measures, wall time, median of the runs:
//   - `markdown_to_typst` (20 runs);
//   - the built-in DOCX writer, `write_docx` (20 runs);
//   - `export_pdf` through the Typst driver (5 runs), and the driver alone
//     on a one-word document (5 runs): Node's start, the compiler and the
//     nine fonts.
// Targets: PDF under 2 s, DOCX under 100 ms, the driver under 500 ms.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "export/docx.h"
#include "export/pdf.h"
#include "export/typst.h"
#include "os/folders.h"
#include "os/tempdir.h"

using namespace mvl::bench;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string png(unsigned w, unsigned h) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  std::string raw;
  for (unsigned y = 0; y < h; ++y) {
    raw += '\0';
    for (unsigned x = 0; x < w; ++x) {
      raw += static_cast<char>(x * 255 / w);
      raw += static_cast<char>(y * 255 / h);
      raw += static_cast<char>(128);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

}  // namespace

int main() {
  auto dir = mvl::TempDir::create("mvl-export-bench-");
  if (!dir.ok()) {
    std::fprintf(stderr, "export_bench: %s\n", dir.error().c_str());
    return 1;
  }
  fs::create_directories(dir->path() / "img");
  for (int i = 1; i <= 5; ++i)
    std::ofstream(dir->path() / "img" / fmt::format("f{}.png", i), std::ios::binary)
        << png(600, 400);

  std::vector<std::string> blocks;
  for (const char* name : {"docs/architecture.md", "README.md"}) {
    std::string text = slurp(fs::path(MVL_SOURCE_DIR) / name);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\n\n", at);
      if (end == std::string::npos) end = text.size();
      blocks.push_back(text.substr(at, end - at));
      at = end + 2;
    }
  }
  std::string md = "---\ntitle: Mervoline architecture\nauthor: The team\n---\n";
  size_t words = 0, images = 0;
  for (size_t i = 0; words < 9000; ++i) {
    const std::string& b = blocks[i % blocks.size()];
    md += b + "\n\n";
    words += static_cast<size_t>(std::count(b.begin(), b.end(), ' ')) + 1;
    if (images < 5 && words > (images + 1) * 1500)
      md += fmt::format("![figure](img/f{}.png)\n\n", ++images);
  }
  // Fences of the prose may be unbalanced where paragraphs were cut.
  md += "\n```\n```\n";

  std::string typst;
  double conv = median_ms(20, [&] { typst = mvl::markdown_to_typst(md, "academic"); });
  double docx =
      median_ms(20, [&] { (void)mvl::write_docx(md, mvl::docx_template_for("academic")); });
  std::string error;
  size_t pages_bytes = 0;
  double pdf = median_ms(5, [&] {
    auto r = mvl::export_pdf(md, "academic", dir->path());
    if (r.ok()) pages_bytes = r->size();
    else error = r.error();
  });
  double driver = median_ms(5, [&] { (void)mvl::export_pdf("x", "minimal", dir->path()); });

  fmt::print("document: {} bytes of Markdown, ~{} words, {} images, {} bytes of Typst\n", md.size(),
             words, images, typst.size());
  fmt::print("markdown_to_typst     {:8.2f} ms\n", conv);
  fmt::print("write_docx (built-in) {:8.2f} ms   target < 100 ms\n", docx);
  fmt::print("export_pdf            {:8.2f} ms   target < 2000 ms ({} bytes)\n", pdf, pages_bytes);
  fmt::print("driver, one word      {:8.2f} ms   target < 500 ms\n", driver);
  if (!error.empty()) fmt::print("PDF error: {}\n", error.substr(0, 400));
  return error.empty() ? 0 : 1;
}
