/*
 * Packs named strings into one owned dictionary and passes it to a script function that WebKit
 * runs asynchronously in a page.
 */
#include "desktop/gtk/page_call.h"

namespace mvl::gtk {

PageArguments page_arguments(const std::vector<std::pair<std::string, std::string>>& arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, text] : arguments) {
    GVariant* value = nullptr;
    // The explicit length makes a zero byte inside the text invalid too, so it is replaced and
    // does not cut the string short.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      value = g_variant_new_string(text.c_str());
    } else {
      value = g_variant_new_take_string(
          g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    }
    g_variant_builder_add(&builder, "{sv}", name.c_str(), value);
  }
  // Sinking turns the builder's floating result into a reference that `PageArguments` can release.
  return PageArguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

void call_in_page(WebKitWebView* web_view, std::string_view body, PageArguments arguments,
                  const char* world, GAsyncReadyCallback done, gpointer data) {
  webkit_web_view_call_async_javascript_function(web_view, body.data(),
                                                 static_cast<gssize>(body.size()), arguments.get(),
                                                 world, nullptr, nullptr, done, data);
}

}  // namespace mvl::gtk
