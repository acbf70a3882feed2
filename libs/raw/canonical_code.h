// Canonical prefix codes, as JPEG's Huffman tables and the vendor codings
// define them: the codes of one length take consecutive values in symbol order,
// and each longer length continues from the next value shifted left by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pm {

// Numbers the codes for counts[i] codes of length i + 1: calls
// on_code(length, value, index) for each, index counting symbols in order, and
// on_length(length, next_value, next_index) after each length. Returns false,
// stopping there, when a length holds more codes than it has values.
template <class OnCode, class OnLength>
bool for_each_canonical_code(std::span<const uint8_t> counts, OnCode&& on_code, OnLength&& on_length) {
  uint32_t code = 0;
  size_t k = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    const int len = int(i + 1);
    for (uint8_t c = 0; c < counts[i]; ++c, ++k, ++code) {
      if (code >= (1u << len)) return false;
      on_code(len, code, k);
    }
    on_length(len, code, k);
    code <<= 1;
  }
  return true;
}

}  // namespace pm
