#include "app/context.h"

namespace mvl {

namespace {
constexpr const char* kNoDesktop = "no desktop session";
}

Status HeadlessOpener::open_path(const std::filesystem::path&) { return Error{kNoDesktop}; }
Status HeadlessOpener::open_url(std::string_view) { return Error{kNoDesktop}; }
Status HeadlessWindows::show_main_window() { return Error{kNoDesktop}; }
Status HeadlessWindows::open_view(std::string_view) { return Error{kNoDesktop}; }
// The checks run in their order: without a window there is no dashboard.
Status HeadlessWindows::switch_view(std::string_view) {
  return Error{"dashboard webview not found"};
}

}  // namespace mvl
