/*
 * Builds a HuffmanTable's fast lookup and canonical-code limits from a JPEG table's code-length
 * counts and symbols. It also decodes the differences that the inline decode cannot resolve in one
 * table step.
 */
#include "raw/jpeg_huffman.h"

#include "raw/canonical_code.h"

namespace pm {

std::optional<std::string> HuffmanTable::build(const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
  size_t total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  // The symbol list must match the counts exactly, and an empty table is refused.
  if (total == 0 || total != symbols.size()) return std::string("bad Huffman table");
  symbols_ = symbols;
  lookup_.assign(size_t(1) << kLookupBits, 0);

  // For a code of len ≤ kLookupBits, every entry whose top len bits equal the code is filled. When
  // the category's extra bits also fit, each entry stores the finished difference. Example: len 2,
  // code 01 and category 3 give span 11; extra bits 011 make v = 3, the difference 3 − 7 = −4, and
  // a skip of 5. Longer codes leave their entries zero.
  const auto on_code = [&](int len, uint32_t code, size_t k) {
    if (len > kLookupBits) return;
    uint8_t s = symbols_[k];
    int span = kLookupBits - len;
    uint32_t first = code << span;
    for (uint32_t extra = 0; extra < (1u << span); ++extra) {
      uint32_t entry;
      if (s <= 16 && (s == 16 || len + s <= kLookupBits)) {
        int32_t d = s == 16 ? 32768 : extend_difference(s == 0 ? 0 : extra >> (span - s), s);
        entry = (uint32_t(d) << 16) | kDirect | uint32_t(len + (s == 16 ? 0 : s));
      } else {
        entry = (uint32_t(s) << 8) | kCode | uint32_t(len);
      }
      lookup_[first | extra] = entry;
    }
  };
  const auto on_length = [&](int len, uint32_t next_code, size_t next_k) {
    // val_offset turns a code of this length into its symbol index, max_code of −1 marks a length
    // with no codes, and max_code_[17] stops the slow search.
    val_offset_[len] = int32_t(next_k) - int32_t(next_code);
    max_code_[len] = counts[len - 1] == 0 ? -1 : int32_t(next_code) - 1;
  };
  if (!for_each_canonical_code(std::span(counts, 16), on_code, on_length))
    return std::string("over-subscribed Huffman table");
  max_code_[17] = 0x7fffffff;
  return std::nullopt;
}

bool HuffmanTable::decode_slow(BitPump& pump, int32_t& diff) const {
  uint32_t e = lookup_[pump.peek(kLookupBits)];
  int s;
  if (e & kCode) {
    pump.skip(int(e & 31));
    s = int(e >> 8) & 0xff;
  } else {
    // A zero entry means the code is longer than kLookupBits, so the length grows one bit at a
    // time while the code exceeds that length's canonical maximum.
    int len = kLookupBits + 1;
    int32_t code = int32_t(pump.peek(len));
    while (len <= 16 && code > max_code_[len]) {
      ++len;
      code = int32_t(pump.peek(len));
    }
    if (len > 16) return false;
    pump.skip(len);
    s = symbols_[size_t(val_offset_[len] + code)];
  }
  if (s > 16) return false;
  if (s == 16) {
    diff = 32768;
    return true;
  }
  // Refills the pump before the category's extra bits are read.
  pump.fill();
  diff = extend_difference(pump.get(s), s);
  return true;
}

}  // namespace pm
