/*
 * Decodes a binary blob, given directly or as base64, into a trie over bytes and a buffer of
 * replacement texts, and rewrites text with them. The lookups change neither buffer, and a hit is
 * a view into the second one. Normalising asks the trie about a short grapheme cluster as a whole,
 * then, if that gives nothing, about its characters one at a time. A map without units copies text
 * through unchanged.
 */
#include "embed/precompiled_charsmap.h"

#include "core/unicode.h"

#include <cstring>

namespace mvl::embed {

namespace {

// Fields of a double-array unit.
inline bool unit_has_leaf(std::uint32_t u) { return ((u >> 8) & 1) != 0; }
inline std::uint32_t unit_value(std::uint32_t u) { return u & 0x7FFFFFFFu; }
// Bit 31 is kept in the label, so a unit that has it set never equals a key byte.
inline std::uint32_t unit_label(std::uint32_t u) { return u & (0x80000000u | 0xFFu); }
// Bit 9 selects the scale: 512 >> 6 is 8, so the upper 22 bits are shifted left by 8 when it is
// set and by 0 when it is not.
inline std::uint32_t unit_offset(std::uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }

int base64_digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  // At most 6 bits are pending when a digit adds 6 more, so one output byte per digit is enough.
  // "TWFu" ends with no bits pending; "TWE" ends with 2, which are dropped.
  for (unsigned char c : text) {
    const int d = base64_digit(c);
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone digit cannot end a quantum
  return out;
}

Result<PrecompiledCharsmap> PrecompiledCharsmap::from_base64(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return Error{"precompiled_charsmap is not base64"};
  return from_bytes(*bytes);
}

Result<PrecompiledCharsmap> PrecompiledCharsmap::from_bytes(std::string_view blob) {
  PrecompiledCharsmap map;
  if (blob.empty()) return map;  // no map: the text stays as it is
  if (blob.size() < 4) return Error{"precompiled_charsmap is too short"};
  std::uint32_t trie_bytes = 0;
  for (int i = 3; i >= 0; --i)
    trie_bytes = (trie_bytes << 8) | static_cast<unsigned char>(blob[static_cast<std::size_t>(i)]);
  // The blob has at least 4 bytes here, so the subtraction cannot wrap. A trie size of 0 passes
  // and gives a map without units.
  if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4)
    return Error{"precompiled_charsmap has a bad trie size"};
  map.units_.resize(trie_bytes / 4);
  for (std::size_t i = 0; i < map.units_.size(); ++i) {
    std::uint32_t u = 0;
    for (int k = 3; k >= 0; --k)
      u = (u << 8) | static_cast<unsigned char>(blob[4 + i * 4 + static_cast<std::size_t>(k)]);
    map.units_[i] = u;
  }
  map.replacements_.assign(blob.substr(4 + trie_bytes));
  if (!unicode::is_valid_utf8(map.replacements_))
    return Error{"precompiled_charsmap replacements are not valid UTF-8"};
  return map;
}

// Each step XORs the byte into the position, checks the label there, then XORs in that unit's
// offset. The first leaf ends the walk, which is why the shortest key wins. The result must not
// outlive the map.
std::optional<std::string_view> PrecompiledCharsmap::transform(std::string_view chunk) const {
  if (units_.empty()) return std::nullopt;
  const std::size_t n = units_.size();
  std::size_t pos = unit_offset(units_[0]);
  for (unsigned char c : chunk) {
    if (c == 0) break;
    pos ^= c;
    if (pos >= n) return std::nullopt;
    const std::uint32_t u = units_[pos];
    if (unit_label(u) != c) return std::nullopt;
    pos ^= unit_offset(u);
    if (pos >= n) return std::nullopt;
    if (unit_has_leaf(u)) {
      const std::size_t at = unit_value(units_[pos]);
      if (at >= replacements_.size()) return std::nullopt;
      const std::size_t stop = replacements_.find('\0', at);
      return std::string_view(replacements_)
          .substr(at, stop == std::string::npos ? std::string::npos : stop - at);
    }
  }
  return std::nullopt;
}

void PrecompiledCharsmap::normalize(std::string_view text, std::string& out,
                                    GraphemeSplitter& graphemes,
                                    std::vector<std::size_t>& ends) const {
  if (units_.empty()) {
    out.append(text);
    return;
  }
  graphemes.split(text, ends);
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    const std::string_view cluster = text.substr(begin, end - begin);
    begin = end;
    if (cluster.size() < 6) {
      // A hit stands for the whole cluster, including the bytes after the key: if "e" is a key,
      // "e" with a two-byte combining accent yields only the replacement of "e".
      if (auto r = transform(cluster)) {
        out.append(*r);
        continue;
      }
    }
    std::size_t i = 0;
    while (i < cluster.size()) {
      std::size_t next = i;
      unicode::decode_next(cluster, next);
      const std::string_view ch = cluster.substr(i, next - i);
      if (auto r = transform(ch)) out.append(*r);
      else out.append(ch);
      i = next;
    }
  }
}

}  // namespace mvl::embed
