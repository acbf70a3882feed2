#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "raw/bit_pump.h"
#include "raw/canonical_code.h"

namespace pm {
namespace {

// The bits one at a time: the reference the pump must agree with.
uint32_t bits_at(const std::vector<uint8_t>& bytes, uint64_t first, int n) {
  uint32_t v = 0;
  for (uint64_t i = first; i < first + uint64_t(n); ++i)
    v = v << 1 | (i / 8 < bytes.size() ? (bytes[size_t(i / 8)] >> (7 - i % 8)) & 1u : 0u);
  return v;
}

// Reads of mixed widths, most significant bit first, across the 8-byte fast
// path and the byte-wise tail, and zeros past the end with the position still counting.
TEST(BitPump, ReadsMostSignificantFirstAndCountsPastTheEnd) {
  std::vector<uint8_t> bytes(37);
  uint32_t seed = 12345;
  for (auto& b : bytes) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  // Widths up to 32 in a pattern that does not repeat with the byte boundaries;
  // together they run about 100 bits past the end.
  const int widths[] = {1, 3, 4, 0, 8, 12, 20, 16, 7, 9, 32, 5, 31, 2, 17, 13, 24, 6, 11, 29, 1, 32, 15, 32, 32, 30};
  BitPump pump(bytes.data(), bytes.size());
  uint64_t consumed = 0;
  for (const int width : widths) {
    pump.fill();
    EXPECT_EQ(pump.get(width), bits_at(bytes, consumed, width)) << "after " << consumed << " bits, " << width << " bits";
    consumed += uint64_t(width);
    EXPECT_EQ(pump.position(), consumed);
    EXPECT_EQ(pump.overran(), consumed > bytes.size() * 8) << consumed;
  }
  EXPECT_GT(consumed, bytes.size() * 8 + 64);
  EXPECT_EQ(pump.size_bits(), bytes.size() * 8);
}

// A peek leaves the bits in place; skip then get sees the same bits.
TEST(BitPump, PeekDoesNotConsume) {
  const std::vector<uint8_t> bytes = {0xCA, 0xFE, 0xBA, 0xBE};
  BitPump pump(bytes.data(), bytes.size());
  pump.fill();
  EXPECT_EQ(pump.peek(16), 0xCAFEu);
  EXPECT_EQ(pump.peek(4), 0xCu);
  pump.skip(4);
  EXPECT_EQ(pump.get(12), 0xAFEu);
  EXPECT_EQ(pump.position(), 16u);
}

using Codes = std::vector<std::tuple<int, uint32_t, size_t>>;

Codes codes_of(const std::vector<uint8_t>& counts, bool* ok = nullptr) {
  Codes codes;
  const bool done = for_each_canonical_code(
      counts, [&](int len, uint32_t code, size_t k) { codes.emplace_back(len, code, k); }, [](int, uint32_t, size_t) {});
  if (ok) *ok = done;
  return codes;
}

TEST(CanonicalCode, NumbersCodesAsJpegDoes) {
  // The luminance DC table of the JPEG standard (ITU T.81 K.3): 00, 010, 011,
  // 100, 101, 110, 1110, 11110, ..., 111111110.
  const Codes want = {{2, 0b00, 0},     {3, 0b010, 1},     {3, 0b011, 2},      {3, 0b100, 3},
                      {3, 0b101, 4},    {3, 0b110, 5},     {4, 0b1110, 6},     {5, 0b11110, 7},
                      {6, 0b111110, 8}, {7, 0b1111110, 9}, {8, 0b11111110, 10}, {9, 0b111111110, 11}};
  bool ok = false;
  EXPECT_EQ(codes_of({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, &ok), want);
  EXPECT_TRUE(ok);
}

TEST(CanonicalCode, RejectsOverSubscribedLengths) {
  struct Case {
    std::vector<uint8_t> counts;
    bool valid;
  };
  const Case cases[] = {
      {{2}, true},        // 0, 1: the whole one-bit space
      {{3}, false},       // three one-bit codes
      {{1, 2}, true},     // 0, 10, 11
      {{1, 3}, false},    // 0, 10, 11, and no room for a fourth
      {{0, 4}, true},     // four two-bit codes
      {{0, 4, 1}, false}, // nothing left for three bits
      {{}, true},
  };
  for (const Case& c : cases) {
    bool ok = !c.valid;
    codes_of(c.counts, &ok);
    EXPECT_EQ(ok, c.valid) << ::testing::PrintToString(c.counts);
  }
}

// The per-length callback sees where the next length starts.
TEST(CanonicalCode, ReportsEachLengthsEnd) {
  std::vector<std::tuple<int, uint32_t, size_t>> ends;
  const std::vector<uint8_t> counts = {1, 0, 2};
  EXPECT_TRUE(for_each_canonical_code(
      counts, [](int, uint32_t, size_t) {}, [&](int len, uint32_t next, size_t k) { ends.emplace_back(len, next, k); }));
  EXPECT_EQ(ends, (std::vector<std::tuple<int, uint32_t, size_t>>{{1, 1, 1}, {2, 2, 1}, {3, 6, 3}}));
}

}  // namespace
}  // namespace pm
