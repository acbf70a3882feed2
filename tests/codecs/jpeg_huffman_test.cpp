// Huffman tables from symbol counts: at most 16 bits, prefix-free, the all-ones
// code left unused, rarer symbols never shorter than more frequent ones.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <utility>

#include "codecs/jpeg_huffman.h"

namespace pm::codecs {
namespace {

void expect_valid(const JpegSymbolCounts& counts, const JpegHuffmanTable& t) {
  // Every counted symbol, and only those, has a code within 16 bits.
  size_t coded = 0;
  for (size_t s = 0; s < 256; ++s) {
    EXPECT_EQ(t.size[s] > 0, counts[s] > 0) << s;
    EXPECT_LE(t.size[s], 16) << s;
    coded += t.size[s] > 0;
  }
  size_t listed = 0;
  for (int n = 1; n <= 16; ++n) listed += t.bits[size_t(n)];
  EXPECT_EQ(listed, coded);
  EXPECT_EQ(t.values.size(), coded);
  // Kraft sum below one: the all-ones code of the longest length is free.
  double kraft = 0;
  for (size_t s = 0; s < 256; ++s)
    if (t.size[s] > 0) kraft += std::ldexp(1.0, -t.size[s]);
  EXPECT_LT(kraft, 1.0);
  for (size_t a = 0; a < 256; ++a) {
    if (t.size[a] == 0) continue;
    EXPECT_NE(t.code[a], (1u << t.size[a]) - 1) << a;  // never all ones
    for (size_t b = 0; b < 256; ++b) {
      if (b == a || t.size[b] == 0) continue;
      if (counts[a] > counts[b]) {
        EXPECT_LE(t.size[a], t.size[b]) << a << " " << b;
      }
      if (t.size[a] <= t.size[b]) {
        EXPECT_NE(t.code[b] >> (t.size[b] - t.size[a]), t.code[a]) << a << " " << b;  // prefix-free
      }
    }
  }
}

TEST(JpegHuffman, TablesAreValidForEveryShapeOfCounts) {
  std::vector<JpegSymbolCounts> cases;
  JpegSymbolCounts one{};
  one[0] = 1000;
  cases.push_back(one);
  JpegSymbolCounts two{};
  two[3] = 1, two[200] = 1;
  cases.push_back(two);
  // Fibonacci counts would want codes 40 bits long.
  JpegSymbolCounts fib{};
  uint64_t a = 1, b = 1;
  for (size_t s = 0; s < 40; ++s) fib[s] = a, std::tie(a, b) = std::pair(b, a + b);
  cases.push_back(fib);
  JpegSymbolCounts all{};
  all.fill(7);
  cases.push_back(all);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20; ++i) {
    JpegSymbolCounts r{};
    // Up to 2^40 each, beyond what the largest picture counts.
    for (uint64_t& c : r) c = rng() % 3 == 0 ? 0 : rng() % (uint64_t(1) << (rng() % 41));
    r[rng() % 256] += 1;
    cases.push_back(r);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    expect_valid(cases[i], optimal_huffman_table(cases[i]));
  }
  // One symbol gets the one-bit code 0.
  const JpegHuffmanTable t = optimal_huffman_table(one);
  EXPECT_EQ(t.size[0], 1);
  EXPECT_EQ(t.code[0], 0);
}

}  // namespace
}  // namespace pm::codecs
