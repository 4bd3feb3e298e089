#pragma once
// Calling a script function in a web view with string arguments, the one
// way the desktop hands values to its pages (the outbox's events, answers
// that come after their call's handler). Main thread only.
//
// The engine does not take over the arguments it is given: it copies what
// it sends to the page and leaves the value to the caller. A value built
// for the call is therefore owned here (`PageArguments`, a reference of its
// own, never floating) and released once the call is on its way; a
// floating value handed over as it is was never released, and every event
// and late answer left its payload behind in the program for good.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvl::gtk {

struct VariantRelease {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using PageArguments = std::unique_ptr<GVariant, VariantRelease>;

// The a{sv} dictionary of `arguments` (name -> string), owned. A value that
// is not valid UTF-8 (a string argument must be) has its bad bytes replaced
// by U+FFFD.
PageArguments page_arguments(const std::vector<std::pair<std::string, std::string>>& arguments);

// Calls `body` (a function body that reads the arguments by name) in the
// script world `world` (nullptr: the page's own) of `web_view`'s main frame;
// `done` gets the engine's result as webkit_web_view_call_async_javascript_function
// gives it. The arguments are released here, whatever the call does.
void call_in_page(WebKitWebView* web_view, std::string_view body, PageArguments arguments,
                  const char* world, GAsyncReadyCallback done, gpointer data);

}  // namespace mvl::gtk
