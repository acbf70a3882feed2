#include "codecs/jpeg_huffman.h"

#include <algorithm>

namespace pm::codecs {
namespace {

constexpr int kSymbols = 257;  // the 256 byte values and one reserved symbol
constexpr int kReserved = 256;
constexpr int kMaxDepth = kSymbols;

// Code lengths by repeatedly merging the two rarest subtrees. The reserved
// symbol, counted once, takes one of the longest codes, so the all-ones
// pattern is never handed to a real symbol.
std::array<int, kSymbols> code_lengths(const JpegSymbolCounts& counts) {
  std::array<uint64_t, kSymbols> freq{};
  std::copy(counts.begin(), counts.end(), freq.begin());
  freq[kReserved] = 1;
  std::array<int, kSymbols> length{};
  std::array<int, kSymbols> next{};
  next.fill(-1);
  for (;;) {
    // The rarest two; among equals the higher symbol, so the result is fixed.
    int a = -1, b = -1;
    for (int i = 0; i < kSymbols; ++i) {
      if (freq[i] == 0) continue;
      if (a < 0 || freq[i] <= freq[a]) b = a, a = i;
      else if (b < 0 || freq[i] <= freq[b]) b = i;
    }
    if (b < 0) break;
    freq[a] += freq[b];
    freq[b] = 0;
    int i = a;
    for (;;) {
      ++length[i];
      if (next[i] < 0) break;
      i = next[i];
    }
    next[i] = b;
    for (i = b; i >= 0; i = next[i]) ++length[i];
  }
  return length;
}

}  // namespace

JpegHuffmanTable optimal_huffman_table(const JpegSymbolCounts& counts) {
  const std::array<int, kSymbols> length = code_lengths(counts);
  std::array<uint32_t, kMaxDepth + 1> bits{};
  for (int i = 0; i < kSymbols; ++i)
    if (length[i] > 0) ++bits[length[i]];
  // Shorten codes beyond 16 bits: two codes at depth i leave it, one moves up to
  // i - 1 and the other joins a leaf from a shallower depth, which splits.
  for (int i = kMaxDepth; i > 16; --i)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  // Drop the reserved symbol's code, one of the longest.
  int longest = 16;
  while (bits[longest] == 0) --longest;
  --bits[longest];

  JpegHuffmanTable table;
  for (int n = 1; n <= 16; ++n) table.bits[n] = uint8_t(bits[n]);
  // Symbols by code length and, within one length, the more frequent first:
  // when shortening moves part of a length up, the frequent ones keep the
  // shorter codes.
  for (int s = 0; s < 256; ++s)
    if (length[s] > 0) table.values.push_back(uint8_t(s));
  std::stable_sort(table.values.begin(), table.values.end(), [&](uint8_t a, uint8_t b) {
    return length[a] != length[b] ? length[a] < length[b] : counts[a] > counts[b];
  });
  // Canonical codes: consecutive within a length, doubling to the next.
  uint32_t code = 0;
  size_t k = 0;
  for (int n = 1; n <= 16; ++n) {
    for (int c = 0; c < table.bits[n]; ++c, ++k) {
      table.code[table.values[k]] = uint16_t(code++);
      table.size[table.values[k]] = uint8_t(n);
    }
    code <<= 1;
  }
  return table;
}

}  // namespace pm::codecs
