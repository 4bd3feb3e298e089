#pragma once
// Whether a text holds a control character: C0 (U+0000..U+001F), DEL or C1
// (U+007F..U+009F), read as UTF-8 (core/unicode.h). For texts that leave the
// program whole, such as an address handed to the system's opener, where a
// line break or an escape could change what the receiver reads.

#include <string_view>

#include "core/unicode.h"

namespace mvl {

inline bool has_control_chars(std::string_view text) {
  for (char32_t c : unicode::CodePoints(text)) {
    if (unicode::is_control(c)) return true;
  }
  return false;
}

}  // namespace mvl
