// The most-significant-bit-first reader of the entropy-coded raw formats
// (lossless JPEG and the vendor Huffman codings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pm {

// Reads bits most significant first through a 64-bit cache; past the end it
// yields zero bits and counts how far it went.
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
  // After fill() at least 33 bits are cached: peek looks at 1–32 of them, and
  // skips and gets may use up to 33 in all before the next fill.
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
  // Bits consumed so far; beyond size_bits() once reading went past the end.
  uint64_t position() const { return uint64_t(pos_) * 8 - uint64_t(bits_); }
  uint64_t size_bits() const { return uint64_t(size_) * 8; }
  // True once more bits were consumed than the data holds.
  bool overran() const { return pos_ * 8 > size_ * 8 + size_t(bits_); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint64_t cache_ = 0;
  int bits_ = 0;
};

}  // namespace pm
