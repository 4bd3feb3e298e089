/*
 * Finds the byte offsets at which the user-perceived characters of a text end. `split` handles
 * ASCII itself and gives other text to an ICU iterator, which is opened on first need and kept for
 * later calls. When ICU fails, it cuts at each code point instead, so the caller gets offsets in
 * either case.
 */
#include "embed/graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace mvl::embed {

namespace {

UBreakIterator* as_iter(void* p) { return static_cast<UBreakIterator*>(p); }

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

GraphemeSplitter::GraphemeSplitter() = default;

GraphemeSplitter::~GraphemeSplitter() {
  if (iterator_ != nullptr) ubrk_close(as_iter(iterator_));
}

void GraphemeSplitter::split(std::string_view text, std::vector<std::size_t>& ends) {
  ends.clear();
  if (text.empty()) return;
  if (all_ascii(text)) {
    // In ASCII only CR LF joins two characters.
    for (std::size_t i = 0; i < text.size(); ++i) {
      // CR LF counts once: "a\r\nb" gives the ends 1, 3 and 4.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ends.push_back(i + 1);
    }
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (iterator_ == nullptr) {
    iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // A null iterator leads to the fallback below, and the next call tries to open it again.
    if (U_FAILURE(status)) iterator_ = nullptr;
  }
  UText* ut = nullptr;
  if (iterator_ != nullptr) {
    status = U_ZERO_ERROR;
    ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) ubrk_setUText(as_iter(iterator_), ut, &status);
  }
  if (ut == nullptr || U_FAILURE(status)) {
    // Without ICU every character is its own cluster.
    for (std::size_t i = 0; i < text.size();) {
      // Bytes of the form 10xxxxxx continue a character, so "é" in two bytes gives one end at 2.
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      ends.push_back(i);
    }
    if (ut != nullptr) utext_close(ut);
    return;
  }
  ubrk_first(as_iter(iterator_));
  // For a UTF-8 `UText` the boundaries are byte offsets, so they need no conversion.
  for (int32_t b = ubrk_next(as_iter(iterator_)); b != UBRK_DONE; b = ubrk_next(as_iter(iterator_)))
    ends.push_back(static_cast<std::size_t>(b));
  // Detach the text before it goes away.
  status = U_ZERO_ERROR;
  // The iterator outlives this call, while `text` belongs to the caller. ICU keeps a shallow clone
  // of the `UText`, so this local one can be closed right after the switch.
  UText empty = UTEXT_INITIALIZER;
  utext_openUTF8(&empty, "", 0, &status);
  ubrk_setUText(as_iter(iterator_), &empty, &status);
  utext_close(&empty);
  utext_close(ut);
}

}  // namespace mvl::embed
