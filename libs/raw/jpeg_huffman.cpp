#include "raw/jpeg_huffman.h"

namespace pm {

std::optional<std::string> HuffmanTable::build(const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
  size_t total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  if (total == 0 || total != symbols.size()) return std::string("bad Huffman table");
  symbols_ = symbols;
  lookup_.assign(size_t(1) << kLookupBits, 0);

  int32_t code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    val_offset_[len] = int32_t(k) - code;
    for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
      if (code >= (1 << len)) return std::string("over-subscribed Huffman table");
      if (len > kLookupBits) continue;
      uint8_t s = symbols_[k];
      int span = kLookupBits - len;
      uint32_t first = uint32_t(code) << span;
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
    }
    max_code_[len] = code - 1;
    if (counts[len - 1] == 0) max_code_[len] = -1;
    code <<= 1;
  }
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
  pump.fill();
  diff = extend_difference(pump.get(s), s);
  return true;
}

}  // namespace pm
