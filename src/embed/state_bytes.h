#pragma once
// Little helpers for the binary state of a loaded tokenizer (tokenizer
// cache): values in the machine's own byte order (a cache never leaves the
// machine that wrote it), arrays and texts with a 64-bit count in front.
// The reader checks every count against the bytes left and reports false on
// any shortfall; it never reads outside its buffer.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mvl::embed {

class StateWriter {
 public:
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void u64(std::uint64_t v) { raw(&v, sizeof v); }
  void text(std::string_view s) {
    u64(s.size());
    raw(s.data(), s.size());
  }
  template <typename T>
  void array(const std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    u64(v.size());
    raw(v.data(), v.size() * sizeof(T));
  }
  std::string take() && { return std::move(bytes_); }

 private:
  void raw(const void* p, std::size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  std::string bytes_;
};

class StateReader {
 public:
  explicit StateReader(std::string_view bytes) : bytes_(bytes) {}
  bool u32(std::uint32_t& v) { return raw(&v, sizeof v); }
  bool u64(std::uint64_t& v) { return raw(&v, sizeof v); }
  // `s` views the reader's buffer.
  bool text(std::string_view& s) {
    std::uint64_t n = 0;
    if (!u64(n) || n > left()) return false;
    s = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  template <typename T>
  bool array(std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint64_t n = 0;
    if (!u64(n) || n > left() / sizeof(T)) return false;
    v.resize(static_cast<std::size_t>(n));
    return raw(v.data(), v.size() * sizeof(T));
  }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::size_t left() const { return bytes_.size() - pos_; }
  bool raw(void* p, std::size_t n) {
    if (n > left()) return false;
    if (n > 0) std::memcpy(p, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace mvl::embed
