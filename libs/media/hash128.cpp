/*
 * Hashes bytes with MurmurHash3 x64-128. The input is read as 16-byte blocks, each mixed into the
 * two 64-bit lanes `h1` and `h2`. Then up to 15 tail bytes are folded in, and the length and
 * `fmix` finish both lanes, which are cross-added so each half depends on the other.
 */
#include "media/hash128.h"

namespace pm {
namespace {

constexpr uint64_t kC1 = 0x87c37b91114253d5ull;
constexpr uint64_t kC2 = 0x4cf5ad432745937full;

// Only called with shifts of 27, 31 and 33, so neither shift reaches 64.
constexpr uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr uint64_t fmix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

// Blocks are read little-endian whatever the machine, so keys agree everywhere.
uint64_t load_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

Hash128 murmur3_x64_128(std::span<const uint8_t> bytes, uint32_t seed) {
  const size_t len = bytes.size();
  const uint8_t* data = bytes.data();
  uint64_t h1 = seed, h2 = seed;
  const size_t blocks = len / 16;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k1 = load_le(data + 16 * i, 8);
    uint64_t k2 = load_le(data + 16 * i + 8, 8);
    k1 *= kC1;
    k1 = rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
    h1 = rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= kC2;
    k2 = rotl(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
    h2 = rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const uint8_t* tail = data + 16 * blocks;
  const size_t rest = len & 15;
  // A tail of 9 to 15 bytes puts bytes 8 and up into `k2`; for example, 21 bytes leave a 5-byte
  // tail, which touches only `k1`.
  if (rest > 8) {
    uint64_t k2 = load_le(tail + 8, rest - 8);
    k2 *= kC2;
    k2 = rotl(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
  }
  if (rest > 0) {
    uint64_t k1 = load_le(tail, rest < 8 ? rest : 8);
    k1 *= kC1;
    k1 = rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
  }
  // Mixing in the length separates inputs that differ only by trailing zero bytes, which load the
  // same tail words.
  h1 ^= len;
  h2 ^= len;
  h1 += h2;
  h2 += h1;
  h1 = fmix(h1);
  h2 = fmix(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

}  // namespace pm
