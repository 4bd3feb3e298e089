#pragma once
// Test helper: the bytes of safetensors files, well-formed or not.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace mvl::test {

// An 8-byte little-endian header length, the header, then the data.
inline std::string safetensors_blob(std::string_view header, std::string_view data) {
  std::string out;
  const std::uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(header);
  out.append(data);
  return out;
}

inline std::string f32_bytes(const std::vector<float>& values) {
  std::string out;
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
  }
  return out;
}

inline std::string u16_bytes(const std::vector<std::uint16_t>& values) {
  std::string out;
  for (std::uint16_t v : values) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

}  // namespace mvl::test
