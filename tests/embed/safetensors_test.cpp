/*
 * Checks the safetensors reader and its 16-bit float conversions against bytes built by hand. The
 * fixture writes a blob into a temporary folder and opens it, so the parser works on a real file.
 * Valid input is followed from the header through tensor lookup to row reads, while malformed
 * input must come back as an error whose text names the problem. The half-float conversions are
 * also tested on their own, without a file.
 */
#include "embed/safetensors.h"

#include "embed/safetensors_writer.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mvl::embed {
namespace {

using test::f32_bytes;
using test::safetensors_blob;
using test::u16_bytes;

class SafetensorsTest : public test::TempDirTest {
 protected:
  // Each call overwrites the same path, so a result is meant to be finished with before the next
  // call. The loop over malformed cases does this by holding one result per pass.
  Result<SafetensorsFile> open_blob(const std::string& bytes) {
    const auto path = dir() / "model.safetensors";
    test::write_file(path, bytes);
    return SafetensorsFile::open(path);
  }
};

TEST_F(SafetensorsTest, ReadsRowsOfF32F16AndBf16InPlace) {
  const std::string data =
      f32_bytes({1.5f, -2.0f, 0.25f, 4.0f, 5.0f, -6.5f}) +           // a: 2x3 F32
      u16_bytes({0x3C00, 0xC000, 0x0001, 0x7BFF, 0x8000, 0x3555}) +  // h: 3x2 F16
      u16_bytes({0x3FC0, 0xC120});                                   // b: 1x2 BF16
  // The offsets count from the start of the data, not of the file, and follow from shape times
  // element size: a takes 2*3*4 = 24 bytes, h adds 3*2*2 = 12 and ends at 36, b adds 1*2*2 = 4 and
  // ends at 40.
  const std::string header = R"({"__metadata__":{"format":"pt"},)"
                             R"("a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                             R"("h":{"dtype":"F16","shape":[3,2],"data_offsets":[24,36]},)"
                             R"("b":{"dtype":"BF16","shape":[1,2],"data_offsets":[36,40]}})";
  auto file = open_blob(safetensors_blob(header, data));
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file->tensors().size(), 3u);

  const TensorView* a = file->find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->rows(), 2u);
  EXPECT_EQ(a->cols(), 3u);
  std::vector<float> row(3);
  read_row(*a, 1, row);
  EXPECT_EQ(row, (std::vector<float>{4.0f, 5.0f, -6.5f}));
  // Starting from 1.0 shows that add_row adds to the target instead of overwriting it: 1 + 1.5 =
  // 2.5.
  std::vector<double> acc(3, 1.0);
  add_row(*a, 0, acc);
  EXPECT_EQ(acc, (std::vector<double>{2.5, -1.0, 1.25}));

  const TensorView* h = file->find("h");
  ASSERT_NE(h, nullptr);
  std::vector<float> hrow(2);
  read_row(*h, 0, hrow);
  EXPECT_EQ(hrow, (std::vector<float>{1.0f, -2.0f}));
  read_row(*h, 1, hrow);
  EXPECT_EQ(hrow[0], std::ldexp(1.0f, -24));  // the smallest subnormal half
  EXPECT_EQ(hrow[1], 65504.0f);               // the largest half
  read_row(*h, 2, hrow);
  // -0.0f compares equal to 0.0f, so the sign needs a check of its own.
  EXPECT_TRUE(hrow[0] == 0.0f && std::signbit(hrow[0]));
  EXPECT_NEAR(hrow[1], 1.0f / 3.0f, 1e-3f);

  const TensorView* b = file->find("b");
  ASSERT_NE(b, nullptr);
  std::vector<float> brow(2);
  read_row(*b, 0, brow);
  EXPECT_EQ(brow, (std::vector<float>{1.5f, -10.0f}));
  EXPECT_EQ(file->find("missing"), nullptr);
}

TEST_F(SafetensorsTest, RefusesMalformedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error_part;
  };
  const std::string four = f32_bytes({1, 2, 3, 4});
  // Read as a length this is 2^64 - 1. Adding the 8 bytes of the length field would wrap round to
  // 7, so a bounds check on that sum would pass.
  std::string huge_len(8, '\xff');
  // `four` holds 16 bytes. Shape [2,2] needs just that, but its offsets reach 32; shape [3,2]
  // needs 24 while its offsets span 16.
  const std::vector<Case> cases = {
      {"shorter than the length field", "abc", "too short"},
      {"header longer than the file", huge_len + "{}", "header length"},
      {"header not JSON", safetensors_blob("{nope", ""), "not valid JSON"},
      {"unknown dtype",
       safetensors_blob(R"({"t":{"dtype":"F7","shape":[1],"data_offsets":[0,1]}})", "x"),
       "unknown dtype `F7`"},
      {"data outside the file",
       safetensors_blob(R"({"t":{"dtype":"F32","shape":[2,2],"data_offsets":[0,32]}})", four),
       "outside the file"},
      {"size does not match the shape",
       safetensors_blob(R"({"t":{"dtype":"F32","shape":[3,2],"data_offsets":[0,16]}})", four),
       "16 bytes"},
      {"missing offsets", safetensors_blob(R"({"t":{"dtype":"F32","shape":[4]}})", four),
       "data_offsets"},
  };
  for (const Case& c : cases) {
    auto file = open_blob(c.bytes);
    ASSERT_FALSE(file.ok()) << c.name;
    EXPECT_NE(file.error().find(c.error_part), std::string::npos) << c.name << ": " << file.error();
  }
  auto missing = SafetensorsFile::open(dir() / "absent.safetensors");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(HalfFloat, ConvertsBothWaysWithRoundingToNearestEven) {
  struct Case {
    float in;
    std::uint16_t half;
  };
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.5f, 0xC100},
      {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},                      // rounds past the largest half: infinity
      {std::ldexp(1.0f, -14), 0x0400},         // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},         // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},         // half of it: ties to even (zero)
      {std::ldexp(3.0f, -26), 0x0001},         // above the tie: rounds up
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // tie between 1 and the next half: even
      {1.0f + std::ldexp(3.0f, -11), 0x3C02},  // tie between odd and even: even
      {std::numeric_limits<float>::infinity(), 0x7C00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_to_half(c.in), c.half) << c.in;
    // The round trip starts from the decoded half, since an input such as 1 + 2^-11 has no exact
    // half and comes back as 1. Infinity is left out here.
    if (c.half != 0x7C00 && c.in == c.in) {
      const float back = half_to_float(c.half);
      EXPECT_EQ(back, half_to_float(float_to_half(back))) << c.in;
    }
  }
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(bfloat16_to_float(0x3F80), 1.0f);
}

}  // namespace
}  // namespace mvl::embed
