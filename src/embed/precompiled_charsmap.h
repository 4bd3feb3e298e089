#pragma once
// The precompiled character map of SentencePiece tokenizers (the
// `precompiled_charsmap` of a "Precompiled" normaliser).
//
// The blob: a little-endian 32-bit byte count N, then N bytes of a double-
// array trie (32-bit little-endian units) over UTF-8 keys, then the
// replacement texts, each ended by a NUL byte. A key's value is the offset of
// its replacement text. Malformed blobs are refused at load; a lookup never
// reads outside the trie.
//
// Normalising walks the text by extended grapheme clusters: a cluster of
// fewer than six bytes that starts with a known key becomes the replacement
// of its shortest such key; otherwise each character of the cluster is
// replaced when it starts a key, else kept.

#include "core/result.h"
#include "embed/graphemes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvl::embed {

class PrecompiledCharsmap {
 public:
  static Result<PrecompiledCharsmap> from_bytes(std::string_view blob);
  static Result<PrecompiledCharsmap> from_base64(std::string_view text);

  // The replacement of the shortest key that is a prefix of `chunk`.
  std::optional<std::string_view> transform(std::string_view chunk) const;

  // Appends the normalised form of a valid UTF-8 `text` to `out`.
  void normalize(std::string_view text, std::string& out, GraphemeSplitter& graphemes,
                 std::vector<std::size_t>& ends) const;

  bool empty() const { return units_.empty(); }

 private:
  std::vector<std::uint32_t> units_;
  std::string replacements_;
};

// Standard base64 (with or without padding); none when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace mvl::embed
