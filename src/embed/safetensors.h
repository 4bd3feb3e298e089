#pragma once
// Reading a safetensors file without reading it: the file is memory-mapped
// (read-only, shared) and stays mapped as long as the `SafetensorsFile`
// lives; tensors are views into the mapping and rows are read from it in
// place, never copied as a whole.
//
// The format: an unsigned 64-bit little-endian header length N, N bytes of
// JSON (an object: tensor name -> {"dtype", "shape", "data_offsets":
// [begin, end]}, plus an optional "__metadata__"), then the data; offsets
// count from the first byte after the header. The header is checked at
// open: known dtypes, offsets inside the data, and a byte size that matches
// the shape.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl::embed {

enum class Dtype { F64, F32, F16, BF16, Other };

struct TensorView {
  std::string name;
  std::string dtype_name;  // as in the file: "F32", "F16", "I64", ...
  Dtype dtype = Dtype::Other;
  std::vector<std::uint64_t> shape;
  const unsigned char* data = nullptr;  // inside the mapping
  std::size_t byte_size = 0;

  // Floating-point tensors whose rows can be read.
  bool is_float() const { return dtype != Dtype::Other; }
  std::size_t element_bytes() const;
  // A 2-D tensor's rows and columns (a 1-D tensor is one row).
  std::size_t rows() const;
  std::size_t cols() const;
};

// The 32-bit float of an IEEE half / a bfloat16.
float half_to_float(std::uint16_t bits);
float bfloat16_to_float(std::uint16_t bits);
std::uint16_t float_to_half(float value);  // round to nearest even

class SafetensorsFile {
 public:
  static Result<SafetensorsFile> open(const std::filesystem::path& path);

  SafetensorsFile(SafetensorsFile&& other) noexcept;
  SafetensorsFile& operator=(SafetensorsFile&& other) noexcept;
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;
  ~SafetensorsFile();

  const std::vector<TensorView>& tensors() const { return tensors_; }
  const TensorView* find(std::string_view name) const;

 private:
  SafetensorsFile() = default;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::vector<TensorView> tensors_;
};

// Row `row` of a float tensor as 32-bit floats (out.size() == cols()).
void read_row(const TensorView& t, std::size_t row, std::span<float> out);
// Adds row `row` to `acc` (acc.size() == cols()).
void add_row(const TensorView& t, std::size_t row, std::span<double> acc);

}  // namespace mvl::embed
