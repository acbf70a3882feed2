// Bit reading and prefix-code lookup for the vendor Huffman codings (Nikon,
// Pentax, Panasonic). Bits are read most significant first; bytes past the end
// read as zero, and the position tells callers how far past the end they went.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pm::vendor {

class MsbBits {
 public:
  MsbBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next n (0–32) bits without consuming them.
  uint32_t peek(int n) const {
    if (n == 0) return 0;
    const size_t byte = size_t(pos_ >> 3);
    uint64_t w = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&w, data_ + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      for (size_t i = 0; i < 8; ++i) w = w << 8 | (byte + i < size_ ? data_[byte + i] : 0);
    }
    w <<= (pos_ & 7);
    return uint32_t(w >> (64 - n));
  }
  void skip(int n) { pos_ += uint64_t(n); }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  uint64_t position() const { return pos_; }
  uint64_t size_bits() const { return uint64_t(size_) * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

// A prefix code looked up on its first `bits` bits (at most 16).
class PrefixCode {
 public:
  // Canonical code from counts per length (1 upwards) and symbols in code order.
  std::optional<std::string> build_canonical(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols);
  // Explicit codes: code i has length lengths[i] and codes symbols[i]; slots
  // already taken keep their first owner.
  void build_explicit(int bits, const std::vector<uint16_t>& codes, const std::vector<uint8_t>& lengths,
                      const std::vector<uint8_t>& symbols);

  // Length and symbol of the next code; length 0 when no code matches.
  struct Hit {
    uint8_t length = 0, symbol = 0;
  };
  Hit next(const MsbBits& bits) const { return table_[bits.peek(bits_)]; }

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
