// Prefix-code lookup for the vendor Huffman codings (Nikon, Pentax,
// Panasonic), read through the BitPump: bytes past the end read as zero, and
// its position tells callers how far past the end they went.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raw/bit_pump.h"

namespace pm::vendor {

// A prefix code looked up on its first `bits` bits (at most 16).
class PrefixCode {
 public:
  // Canonical code from counts per length (1 upwards) and symbols in code order.
  std::optional<std::string> build_canonical(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols);
  // Explicit codes: code i has length lengths[i] and codes symbols[i]; slots
  // already taken keep their first owner.
  void build_explicit(int bits, const std::vector<uint16_t>& codes, const std::vector<uint8_t>& lengths,
                      const std::vector<uint8_t>& symbols);

  // Length and symbol of the next code; length 0 when no code matches. The
  // pump must have been filled.
  struct Hit {
    uint8_t length = 0, symbol = 0;
  };
  Hit next(const BitPump& bits) const { return table_[bits.peek(bits_)]; }

 private:
  int bits_ = 0;
  std::vector<Hit> table_;
};

// The difference coded by category l with value bits v: 0, v, or v − 2^l + 1.
inline int32_t category_difference(uint32_t v, int l) {
  if (l == 0) return 0;
  return v >= (1u << (l - 1)) ? int32_t(v) : int32_t(v) - int32_t((1u << l) - 1);
}

}  // namespace pm::vendor
