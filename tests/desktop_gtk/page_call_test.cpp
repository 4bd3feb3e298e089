#include "desktop/gtk/page_call.h"

#include <gtest/gtest.h>

#include <string>

namespace mvl::gtk {
namespace {

std::string text_of(GVariant* dictionary, const char* name) {
  const char* text = nullptr;
  if (!g_variant_lookup(dictionary, name, "&s", &text)) return "<missing>";
  return text;
}

// The engine copies a call's arguments and leaves the value to its caller:
// a floating value would never be released, so what the desktop hands over
// must be a reference of its own that it lets go of.
TEST(PageArguments, AreAnOwnedDictionaryOfStrings) {
  PageArguments arguments = page_arguments({{"id", "doc:7"}, {"a0", "{\"ok\":1}"}, {"a1", ""}});
  ASSERT_NE(arguments, nullptr);
  EXPECT_FALSE(g_variant_is_floating(arguments.get()));
  EXPECT_TRUE(g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE_VARDICT));
  EXPECT_EQ(g_variant_n_children(arguments.get()), 3U);
  EXPECT_EQ(text_of(arguments.get(), "id"), "doc:7");
  EXPECT_EQ(text_of(arguments.get(), "a0"), "{\"ok\":1}");
  EXPECT_EQ(text_of(arguments.get(), "a1"), "");

  PageArguments none = page_arguments({});
  EXPECT_FALSE(g_variant_is_floating(none.get()));
  EXPECT_EQ(g_variant_n_children(none.get()), 0U);
}

TEST(PageArguments, ReplaceBytesThatAreNotUtf8) {
  std::string bad = "a";
  bad += static_cast<char>(0xff);
  bad += 'b';
  PageArguments arguments = page_arguments({{"reply", bad}});
  EXPECT_EQ(text_of(arguments.get(), "reply"), std::string("a") + "\xef\xbf\xbd" + "b");
}

}  // namespace
}  // namespace mvl::gtk
