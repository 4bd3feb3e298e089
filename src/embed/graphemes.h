#pragma once
// Extended grapheme clusters of a UTF-8 text (the user-perceived characters
// of Unicode's text segmentation rules), for the precompiled character map
// of SentencePiece tokenizers, which works cluster by cluster.
//
// A `GraphemeSplitter` owns an ICU break iterator; make one per thread and
// reuse it. ASCII text takes a fast path without ICU.

#include <cstddef>
#include <string_view>
#include <vector>

namespace mvl::embed {

class GraphemeSplitter {
 public:
  GraphemeSplitter();
  ~GraphemeSplitter();
  GraphemeSplitter(const GraphemeSplitter&) = delete;
  GraphemeSplitter& operator=(const GraphemeSplitter&) = delete;

  // Replaces `ends` with the byte offset just after each cluster of a valid
  // UTF-8 `text`, in order (the last one is text.size()).
  void split(std::string_view text, std::vector<std::size_t>& ends);

 private:
  void* iterator_ = nullptr;  // UBreakIterator, opened on first use
};

}  // namespace mvl::embed
