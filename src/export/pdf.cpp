/*
 * Converts Markdown to Typst source, sends it as a JSON request to a Node child over standard
 * input, and sorts the outcome into PDF bytes or an error text. Node and the driver are looked up
 * before the temporary folder is made, so a missing tool costs no cleanup. The checks after the
 * run go from the most specific outcome to a general failure message.
 */
#include "export/pdf.h"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "export/typst.h"
#include "os/child.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "os/tempdir.h"

namespace mvl {

std::optional<std::filesystem::path> typst_driver_path() {
  std::optional<std::filesystem::path> resources = resources_dir();
  if (!resources) return std::nullopt;
  std::filesystem::path driver = *resources / "typst" / "export_pdf.js";
  std::error_code ec;
  // With an error code the check does not throw; a path that cannot be examined counts as missing.
  if (!std::filesystem::is_regular_file(driver, ec)) return std::nullopt;
  return driver;
}

Result<std::string> export_pdf(std::string_view markdown, std::string_view template_id,
                               const std::filesystem::path& root, const PdfExportOptions& options) {
  std::string source = markdown_to_typst(markdown, template_id);
  std::optional<std::string> node = options.node ? options.node : find_in_path("node");
  if (!node) return Error{"Typst compile: node is not on the PATH"};
  std::optional<std::filesystem::path> driver =
      options.driver ? options.driver : typst_driver_path();
  if (!driver) return Error{"Typst compile: the Typst driver is missing from the resources folder"};

  // The compiler's private root: made and removed here, so that nothing is
  // left behind even when the driver is killed or crashes.
  // A folder an export killed half way left is removed by the next one.
  MVL_ASSIGN_OR_RETURN(TempDir scratch, TempDir::create_swept("mvl-typst-"));
  // The root is made absolute, so it does not depend on the child's working folder: with /w as
  // current folder, "a/../b" becomes "/w/b". This is done on the text alone, without resolving
  // links.
  nlohmann::json request = {{"source", source},
                            {"root", std::filesystem::absolute(root).lexically_normal().string()},
                            {"scratch", scratch.path().string()}};
  ChildCommand cmd;
  cmd.program = *node;
  // "--" ends Node's own options, so a driver path that starts with a dash is still read as the
  // script.
  cmd.args = {"--", driver->string()};
  cmd.env = current_environment();
  // The driver's clock is UTC.
  env_set(cmd.env, "TZ", "UTC");
  cmd.input = ChildInput::Bytes;
  // Markdown may hold invalid UTF-8, on which a plain dump would throw; `replace` puts U+FFFD
  // there instead.
  cmd.input_bytes = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  cmd.time_limit = options.time_limit;
  MVL_ASSIGN_OR_RETURN(ChildResult run, run_child(cmd));
  if (run.timed_out) return Error{"Typst compile: the compiler did not finish in time"};
  // Exit code 0 is not enough: the output must also begin with the PDF signature.
  if (run.exit_code == 0 && run.out.starts_with("%PDF")) return std::move(run.out);
  // These texts are already complete messages, so they pass through without another prefix.
  if (run.exit_code == 3 &&
      (run.out.starts_with("Typst compile: ") || run.out.starts_with("Typst pdf: ")))
    return Error{std::move(run.out)};
  if (run.term_signal) {
    return Error{
        fmt::format("Typst compile: the compiler crashed ({}); the document may be too large or "
                    "too deeply nested",
                    strsignal(*run.term_signal))};
  }
  // Standard error is preferred and standard output is the fallback; the message keeps at most
  // 4000 bytes of it.
  std::string why(trim_whitespace(run.err.empty() ? run.out : run.err));
  if (why.size() > 4000) why.resize(4000);
  if (why.empty())
    return Error{fmt::format("Typst compile: the compiler failed with exit code {}",
                             run.exit_code.value_or(-1))};
  return Error{"Typst compile: the compiler failed: " + why};
}

}  // namespace mvl
