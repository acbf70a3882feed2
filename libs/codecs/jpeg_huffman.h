// Huffman tables made for one picture: code lengths from the symbol counts,
// limited to 16 bits, with the all-ones code of the longest length left unused
// (a decoder reads that pattern as fill bits).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pm::codecs {

using JpegSymbolCounts = std::array<uint64_t, 256>;

struct JpegHuffmanTable {
  std::array<uint8_t, 17> bits{};  // bits[n]: how many codes are n bits long (bits[0] unused)
  std::vector<uint8_t> values;     // symbols by code length, then by value
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> size{};  // 0: the symbol has no code
};

// Every symbol counted at least once gets a code; a class with one symbol gets
// a one-bit code. `counts` must not be all zero.
JpegHuffmanTable optimal_huffman_table(const JpegSymbolCounts& counts);

}  // namespace pm::codecs
