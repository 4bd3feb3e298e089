#pragma once
// A setting that GTK or WebKit reads from the environment, given for one
// call of the program's start.
//
// `with_start_setting(name, value, call)` runs `call` with the variable
// `name` set to `value`, unless the user set it already (their value then
// holds), and removes it again afterwards, so the programs we start later do
// not inherit our choice. It answers whether the user had set it. Main
// thread, during the start, before other threads read the environment.

#include <glib.h>

#include <utility>

namespace mvl::gtk {

template <typename Call>
bool with_start_setting(const char* name, const char* value, Call&& call) {
  const bool chosen = g_getenv(name) != nullptr;
  if (!chosen) g_setenv(name, value, TRUE);
  std::forward<Call>(call)();
  if (!chosen) g_unsetenv(name);
  return chosen;
}

}  // namespace mvl::gtk
