// MurmurHash3 x64-128: a 128-bit non-cryptographic hash whose value is the
// same on every platform and in every run, unlike std::hash.
#pragma once

#include <cstdint>
#include <span>

namespace pm {

struct Hash128 {
  uint64_t h1 = 0, h2 = 0;
};

Hash128 murmur3_x64_128(std::span<const uint8_t> bytes, uint32_t seed = 0);

}  // namespace pm
