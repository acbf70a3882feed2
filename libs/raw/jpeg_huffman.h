// Huffman tables and the bit pump of the lossless JPEG decoder. Entropy data is
// first copied out of the stream without stuffing bytes, one segment per restart
// interval, so the pump reads plain bits and knows exactly where the data ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pm {

// Reads bits most significant first; past the end it yields zero bits and
// records that it overran.
class BitPump {
 public:
  BitPump() = default;
  BitPump(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  void fill() {
    if (bits_ > 32) return;
    if (pos_ + 8 <= size_) {
      uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      w = __builtin_bswap64(w);
      cache_ |= w >> bits_;
      size_t take = size_t(63 - bits_) >> 3;
      pos_ += take;
      bits_ += int(take * 8);
      return;
    }
    while (bits_ <= 56) {
      uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      cache_ |= byte << (56 - bits_);
      ++pos_;
      bits_ += 8;
    }
  }
  uint32_t peek(int n) const { return uint32_t(cache_ >> (64 - n)); }
  void skip(int n) {
    cache_ <<= n;
    bits_ -= n;
  }
  uint32_t get(int n) {
    if (n == 0) return 0;
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // True once more bits were consumed than the data holds.
  bool overran() const { return pos_ * 8 > size_ * 8 + size_t(bits_); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint64_t cache_ = 0;
  int bits_ = 0;
};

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
