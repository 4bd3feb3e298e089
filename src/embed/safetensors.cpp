/*
 * Maps a tensor file into memory, checks its JSON header and hands out views whose rows are
 * converted to 32-bit floats on demand. Opening measures the file, maps it, reads the header
 * length and only then parses the header, so each step relies on bounds checked before it. The
 * views hold raw pointers into the mapping, which the file object owns and unmaps when destroyed.
 * Reading and adding a row share one loop over the columns that picks the conversion by type.
 */
#include "embed/safetensors.h"

#include "core/errors.h"
#include "core/fd.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvl::embed {

namespace {

// 100 MiB; bounds the JSON handed to the parser however large the file is.
constexpr std::uint64_t kMaxHeaderBytes = 100ULL << 20;

struct DtypeInfo {
  std::string_view name;
  Dtype dtype;
  std::size_t bytes;
};

// Types marked `Other` are listed so that files holding them still open. Their element size is
// needed to check the data length, but their rows cannot be read.
constexpr DtypeInfo kDtypes[] = {
    {"F64", Dtype::F64, 8},    {"F32", Dtype::F32, 4},       {"F16", Dtype::F16, 2},
    {"BF16", Dtype::BF16, 2},  {"I64", Dtype::Other, 8},     {"U64", Dtype::Other, 8},
    {"I32", Dtype::Other, 4},  {"U32", Dtype::Other, 4},     {"I16", Dtype::Other, 2},
    {"U16", Dtype::Other, 2},  {"I8", Dtype::Other, 1},      {"U8", Dtype::Other, 1},
    {"BOOL", Dtype::Other, 1}, {"F8_E4M3", Dtype::Other, 1}, {"F8_E5M2", Dtype::Other, 1},
};

const DtypeInfo* dtype_info(std::string_view name) {
  for (const DtypeInfo& d : kDtypes)
    if (d.name == name) return &d;
  return nullptr;
}

// Put together byte by byte, so neither the machine's byte order nor the alignment of `p` matters.
// Tensor data can start at any address, as the header length decides where it begins.
std::uint64_t read_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline std::uint16_t load16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline float load_f32(const unsigned char* p) {
  std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                       (static_cast<std::uint32_t>(p[2]) << 16) |
                       (static_cast<std::uint32_t>(p[3]) << 24);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline double load_f64(const unsigned char* p) {
  std::uint64_t bits = read_le64(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Calls `sink(column, value)` from left to right, narrowing F64 to float first. The caller must
// keep `row` below `rows()`, as it is not checked here. For `Other` the sink is not called, so the
// output keeps its old contents.
template <typename Sink>
void for_each_in_row(const TensorView& t, std::size_t row, Sink sink) {
  const std::size_t cols = t.cols();
  const unsigned char* p = t.data + row * cols * t.element_bytes();
  switch (t.dtype) {
    case Dtype::F32:
      for (std::size_t c = 0; c < cols; ++c) sink(c, load_f32(p + 4 * c));
      break;
    case Dtype::F16:
      for (std::size_t c = 0; c < cols; ++c) sink(c, half_to_float(load16(p + 2 * c)));
      break;
    case Dtype::BF16:
      for (std::size_t c = 0; c < cols; ++c) sink(c, bfloat16_to_float(load16(p + 2 * c)));
      break;
    case Dtype::F64:
      for (std::size_t c = 0; c < cols; ++c) sink(c, static_cast<float>(load_f64(p + 8 * c)));
      break;
    case Dtype::Other:
      break;
  }
}

// Appends one view per tensor. The default nlohmann object is sorted by key, so the views come in
// name order, not file order. After an error `out` may hold the tensors accepted so far; `open`
// then drops the whole object.
Status parse_header(std::string_view header, const unsigned char* data, std::size_t data_size,
                    std::vector<TensorView>& out) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(header.begin(), header.end());
  } catch (const std::exception& e) {
    return Error{fmt::format("header is not valid JSON ({})", e.what())};
  }
  if (!doc.is_object()) return Error{"header is not a JSON object"};
  for (const auto& [name, info] : doc.items()) {
    if (name == "__metadata__") continue;
    const std::string where = fmt::format("tensor `{}`", name);
    if (!info.is_object()) return Error{where + " is not an object"};
    const auto dt = info.find("dtype");
    const auto shape = info.find("shape");
    const auto offsets = info.find("data_offsets");
    if (dt == info.end() || !dt->is_string()) return Error{where + ": missing field `dtype`"};
    if (shape == info.end() || !shape->is_array()) return Error{where + ": missing field `shape`"};
    if (offsets == info.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned())
      return Error{where + ": missing field `data_offsets`"};
    const DtypeInfo* d = dtype_info(dt->get<std::string>());
    if (d == nullptr)
      return Error{fmt::format("{}: unknown dtype `{}`", where, dt->get<std::string>())};
    TensorView t;
    t.name = name;
    t.dtype_name = std::string(d->name);
    t.dtype = d->dtype;
    std::uint64_t count = 1;
    for (const auto& dim : *shape) {
      if (!dim.is_number_unsigned()) return Error{where + ": shape is not a list of sizes"};
      const std::uint64_t n = dim.get<std::uint64_t>();
      // Dividing the limit keeps the test itself from overflowing. A size of 0 skips the division
      // and makes the count 0.
      if (n != 0 && count > std::numeric_limits<std::uint64_t>::max() / n)
        return Error{where + ": shape too large"};
      count *= n;
      t.shape.push_back(n);
    }
    const std::uint64_t begin = (*offsets)[0].get<std::uint64_t>();
    const std::uint64_t end = (*offsets)[1].get<std::uint64_t>();
    if (begin > end || end > data_size) return Error{where + ": data_offsets lie outside the file"};
    // F32 with shape [2, 3] is 6 elements and must span exactly 24 bytes. An empty shape counts as
    // one element.
    if (count > std::numeric_limits<std::uint64_t>::max() / d->bytes ||
        count * d->bytes != end - begin)
      return Error{fmt::format("{}: {} bytes of data for shape of {} elements of {}", where,
                               end - begin, count, d->name)};
    t.data = data + begin;
    t.byte_size = static_cast<std::size_t>(end - begin);
    out.push_back(std::move(t));
  }
  return ok_status();
}

}  // namespace

// Goes by `dtype_name`, while row reading switches on `dtype`, so the two must be set together as
// `parse_header` does.
std::size_t TensorView::element_bytes() const {
  const DtypeInfo* d = dtype_info(dtype_name);
  return d != nullptr ? d->bytes : 0;
}

std::size_t TensorView::rows() const {
  if (shape.empty()) return 1;
  if (shape.size() == 1) return 1;
  return static_cast<std::size_t>(shape[0]);
}

// Multiplies the sizes after the first, so [2, 3, 4] reads as 2 rows of 12 columns. A single size
// is itself the column count.
std::size_t TensorView::cols() const {
  if (shape.empty()) return 1;
  std::size_t c = 1;
  for (std::size_t i = (shape.size() == 1 ? 0 : 1); i < shape.size(); ++i)
    c *= static_cast<std::size_t>(shape[i]);
  return c;
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise it.
      int e = -1;
      // 0x0001 takes ten shifts to reach 0x400, which leaves `e` at 9 and gives the exponent field
      // 112 - 9 = 103, that is 2^-24.
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400u) == 0);
      bits = sign | ((127 - 15 - static_cast<std::uint32_t>(e)) << 23) | ((mant & 0x3FFu) << 13);
    }
  } else if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

float bfloat16_to_float(std::uint16_t b) {
  const std::uint32_t bits = static_cast<std::uint32_t>(b) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::uint16_t float_to_half(float value) {
  std::uint32_t x;
  std::memcpy(&x, &value, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t abs = x & 0x7FFFFFFFu;
  if (abs >= 0x7F800000u)
    return static_cast<std::uint16_t>(sign | 0x7C00u | (abs > 0x7F800000u ? 0x200u : 0));
  // 0x477FF000 is 65520, halfway between the largest half, 65504, and 65536. The tie goes to the
  // even side, which is infinity.
  if (abs >= 0x477FF000u)
    return static_cast<std::uint16_t>(sign | 0x7C00u);  // rounds past the largest half
  if (abs < 0x38800000u) {
    // Subnormal half (or zero): shift the mantissa with its implicit bit.
    if (abs < 0x33000000u) return static_cast<std::uint16_t>(sign);
    const std::uint32_t exp = abs >> 23;
    const std::uint32_t mant = (abs & 0x7FFFFFu) | 0x800000u;
    // `exp` is 102 to 112 here, so the shift is 14 to 24, always less than the width of the type.
    // For 2^-25 `half` is 0 and `rest` is exactly halfway, so the result stays 0.
    const std::uint32_t shift = 126 - exp;  // value = mant * 2^(exp-150) = half * 2^-24
    std::uint32_t half = mant >> shift;
    const std::uint32_t rest = mant & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  // Subtracting 112 from the exponent field changes the bias from 127 to 15: 1.0 is 0x3F800000 and
  // becomes 0x3C00. If rounding up overflows the mantissa, the carry moves into the exponent and
  // gives the next power of two.
  std::uint32_t half = ((abs - 0x38000000u) >> 13);
  const std::uint32_t rest = abs & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

Result<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  // Comes before the mapping: the length field needs 8 bytes, and a mapping of zero bytes fails.
  if (!S_ISREG(st.st_mode) || size < 8) return Error{"not a safetensors file (too short)"};
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return os_error(errno);
  fd.reset();  // the mapping stays valid without the descriptor
  SafetensorsFile file;
  // From here `file` owns the mapping, so the error returns below unmap it.
  file.map_ = map;
  file.map_size_ = size;
  const auto* bytes = static_cast<const unsigned char*>(map);
  const std::uint64_t header_len = read_le64(bytes);
  // `size` is at least 8, so this subtraction cannot wrap, whereas adding 8 to an unchecked length
  // could.
  if (header_len > kMaxHeaderBytes || header_len > size - 8)
    return Error{"safetensors header length is out of range"};
  const std::string_view header(reinterpret_cast<const char*>(bytes + 8),
                                static_cast<std::size_t>(header_len));
  const std::size_t data_start = 8 + static_cast<std::size_t>(header_len);
  MVL_TRY(parse_header(header, bytes + data_start, size - data_start, file.tensors_));
  return file;
}

// The mapping keeps its address, so the `data` pointers in the moved views stay valid. Clearing
// `other` keeps its destructor from unmapping them.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : map_(other.map_), map_size_(other.map_size_), tensors_(std::move(other.tensors_)) {
  other.map_ = nullptr;
  other.map_size_ = 0;
}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
  if (this != &other) {
    if (map_ != nullptr) ::munmap(map_, map_size_);
    map_ = other.map_;
    map_size_ = other.map_size_;
    tensors_ = std::move(other.tensors_);
    other.map_ = nullptr;
    other.map_size_ = 0;
  }
  return *this;
}

SafetensorsFile::~SafetensorsFile() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
}

const TensorView* SafetensorsFile::find(std::string_view name) const {
  for (const TensorView& t : tensors_)
    if (t.name == name) return &t;
  return nullptr;
}

void read_row(const TensorView& t, std::size_t row, std::span<float> out) {
  for_each_in_row(t, row, [&](std::size_t c, float v) { out[c] = v; });
}

// Adds without clearing, so the caller must zero `acc` before the first row of a sum.
void add_row(const TensorView& t, std::size_t row, std::span<double> acc) {
  for_each_in_row(t, row, [&](std::size_t c, float v) { acc[c] += v; });
}

}  // namespace mvl::embed
