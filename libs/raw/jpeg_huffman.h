// Huffman tables and the bit pump of the lossless JPEG decoder. Entropy data is
// first copied out of the stream without stuffing bytes, one segment per restart
// interval, so the pump reads plain bits and knows exactly where the data ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raw/bit_pump.h"

namespace pm {

// A DC Huffman table of difference categories with a lookup on the next
// kLookupBits bits; short codes with their difference bits are resolved in one step.
class HuffmanTable {
 public:
  static constexpr int kLookupBits = 13;

  // Builds from the 16 code-length counts and the symbols; the error text on failure.
  std::optional<std::string> build(const uint8_t counts[16], const std::vector<uint8_t>& symbols);

  // Decodes one difference; returns false on a code with no symbol or a
  // category above 16. The pump must have been filled (at least 32 bits).
  bool decode(BitPump& pump, int32_t& diff) const {
    uint32_t e = lookup_[pump.peek(kLookupBits)];
    if (e & kDirect) {
      pump.skip(int(e & 31));
      diff = int32_t(e) >> 16;
      return true;
    }
    return decode_slow(pump, diff);
  }

 private:
  static constexpr uint32_t kDirect = 1u << 5;
  static constexpr uint32_t kCode = 1u << 6;

  bool decode_slow(BitPump& pump, int32_t& diff) const;

  // Entry: bits 0-4 bits to skip, bit 5 direct (difference in bits 16-31),
  // bit 6 code only (category in bits 8-15); 0 means a longer code.
  std::vector<uint32_t> lookup_;
  int32_t max_code_[18] = {};
  int32_t val_offset_[18] = {};
  std::vector<uint8_t> symbols_;
};

// The difference for category s from its s extra bits (T.81 F.2.2.1).
inline int32_t extend_difference(uint32_t v, int s) {
  if (s == 0) return 0;
  if (s == 16) return 32768;
  return v < (1u << (s - 1)) ? int32_t(v) - int32_t((1u << s) - 1) : int32_t(v);
}

}  // namespace pm
