/*
 * Turns uncompressed strip and tile bytes into 16-bit samples, widens 16- and 24-bit floats, and
 * undoes the TIFF predictors. unpack_rows sizes each row with packed_row_bytes and gets its bytes
 * from row_source, which copies a row cut short by the end of the data into a zero-filled buffer.
 * It then hands the row to the unpacker for its layout. High-first 12- and 14-bit data take
 * fixed-width fast paths ahead of the general bit accumulator. The predictor helpers work in place
 * on one decoded row at a time.
 */
#include "raw/unpack.h"

#include <cstring>
#include <vector>

namespace pm {

// Each case rounds up to whole storage units. Three 12-bit high-first samples take (36 + 7) / 8 =
// 5 bytes; ten 12-bit Packed32 samples take 120 bits, which is 4 words or 16 bytes.
uint64_t packed_row_bytes(PackLayout layout, uint64_t samples, uint32_t bits) {
  switch (layout) {
    case PackLayout::Words16Little:
    case PackLayout::Words16Big: return bits <= 8 ? samples : samples * 2;
    case PackLayout::PackedLowFirst:
    case PackLayout::PackedHighFirst: return (samples * bits + 7) / 8;
    case PackLayout::Packed32: return (samples * bits + 31) / 32 * 4;
  }
  return 0;
}

namespace {

// The row's bytes, zero-padded when the data ends inside it.
const uint8_t* row_source(std::span<const uint8_t> data, uint64_t begin, uint64_t need, std::vector<uint8_t>& pad) {
  // The subtraction form keeps begin + need from overflowing, and the first test keeps that
  // subtraction from wrapping.
  if (begin <= data.size() && need <= data.size() - begin) return data.data() + begin;
  // The buffer is need plus eight spare zero bytes, so missing bytes read as 0. It is reused
  // across rows, so the returned pointer holds only until the next call.
  pad.assign(size_t(need) + 8, 0);
  if (begin < data.size()) std::memcpy(pad.data(), data.data() + begin, size_t(data.size() - begin));
  return pad.data();
}

// In the 12-bit path, bytes AB CD EF give 0xABC and 0xDEF.
void unpack_high_first(const uint8_t* s, uint32_t bits, uint32_t n, uint16_t* out) {
  if (bits == 12) {
    uint32_t i = 0;
    for (; i + 1 < n; i += 2, s += 3) {
      out[i] = uint16_t(s[0] << 4 | s[1] >> 4);
      out[i + 1] = uint16_t((s[1] & 15) << 8 | s[2]);
    }
    // With an odd count, the last sample uses only the first byte and a half of its group.
    if (i < n) out[i] = uint16_t(s[0] << 4 | s[1] >> 4);
    return;
  }
  if (bits == 14) {
    uint32_t i = 0;
    // Four 14-bit samples fill exactly seven bytes (56 bits).
    for (; i + 3 < n; i += 4, s += 7) {
      out[i] = uint16_t(s[0] << 6 | s[1] >> 2);
      out[i + 1] = uint16_t((s[1] & 3) << 12 | s[2] << 4 | s[3] >> 4);
      out[i + 2] = uint16_t((s[3] & 15) << 10 | s[4] << 2 | s[5] >> 6);
      out[i + 3] = uint16_t((s[5] & 63) << 8 | s[6]);
    }
    // The fewer than four samples left fall back to a byte-at-a-time accumulator.
    uint64_t acc = 0;
    int have = 0;
    for (; i < n; ++i) {
      while (have < 14) {
        acc = acc << 8 | *s++;
        have += 8;
      }
      out[i] = uint16_t(acc >> (have - 14) & 0x3fff);
      have -= 14;
    }
    return;
  }
  // New bytes enter at the low end and samples come off the top of the bits held. Stale high bits
  // are removed by the mask.
  const uint32_t mask = (1u << bits) - 1;
  uint64_t acc = 0;
  int have = 0;
  for (uint32_t i = 0; i < n; ++i) {
    while (have < int(bits)) {
      acc = acc << 8 | *s++;
      have += 8;
    }
    out[i] = uint16_t(acc >> (have - int(bits)) & mask);
    have -= int(bits);
  }
}

// The first byte supplies a sample's low bits. With 10 bits, bytes FF 03 give 0x3FF.
void unpack_low_first(const uint8_t* s, uint32_t bits, uint32_t n, uint16_t* out) {
  const uint32_t mask = (1u << bits) - 1;
  uint64_t acc = 0;
  int have = 0;
  for (uint32_t i = 0; i < n; ++i) {
    while (have < int(bits)) {
      acc |= uint64_t(*s++) << have;
      have += 8;
    }
    out[i] = uint16_t(acc & mask);
    acc >>= bits;
    have -= int(bits);
  }
}

// Each little-endian word is appended below the bits held, so a word's top bits come first. With
// 12 bits, word 0xABCDEF12 yields 0xABC, then 0xDEF, and its last 8 bits join the next word's top
// 4.
void unpack_packed32(const uint8_t* s, uint32_t bits, uint32_t n, uint16_t* out) {
  const uint32_t mask = (1u << bits) - 1;
  uint64_t acc = 0;
  int have = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // A single word always covers the shortfall when bits is 32 or fewer.
    if (have < int(bits)) {
      uint32_t w = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
      s += 4;
      acc = acc << 32 | w;
      have += 32;
    }
    out[i] = uint16_t(acc >> (have - int(bits)) & mask);
    have -= int(bits);
  }
}

}  // namespace

void unpack_rows(std::span<const uint8_t> data, PackLayout layout, uint32_t bits, uint32_t samples, uint32_t rows,
                 uint64_t row_bytes, uint16_t* out, size_t out_stride) {
  const uint64_t need = packed_row_bytes(layout, samples, bits);
  std::vector<uint8_t> pad;
  for (uint32_t r = 0; r < rows; ++r) {
    // row_bytes may exceed need when rows are padded. Only need bytes are read from each row
    // start.
    const uint8_t* s = row_source(data, uint64_t(r) * row_bytes, need, pad);
    uint16_t* o = out + size_t(r) * out_stride;
    switch (layout) {
      case PackLayout::Words16Little:
      case PackLayout::Words16Big:
        // At 8 bits or fewer, each byte is one sample whatever the word order.
        if (bits <= 8) {
          for (uint32_t i = 0; i < samples; ++i) o[i] = s[i];
        } else if (layout == PackLayout::Words16Little) {
          for (uint32_t i = 0; i < samples; ++i) o[i] = uint16_t(s[2 * i] | s[2 * i + 1] << 8);
        } else {
          for (uint32_t i = 0; i < samples; ++i) o[i] = uint16_t(s[2 * i] << 8 | s[2 * i + 1]);
        }
        break;
      case PackLayout::PackedHighFirst: unpack_high_first(s, bits, samples, o); break;
      case PackLayout::PackedLowFirst: unpack_low_first(s, bits, samples, o); break;
      case PackLayout::Packed32: unpack_packed32(s, bits, samples, o); break;
    }
  }
}

// For example, 0x3C00 has exponent 15 and mantissa 0, giving (15 + 112) << 23, which is 1.0f.
float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h >> 15) << 31;
  uint32_t exp = (h >> 10) & 31;
  uint32_t man = h & 1023;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise into a float.
      int e = -1;
      do {
        ++e;
        man <<= 1;
      } while (!(man & 1024));
      bits = sign | uint32_t(127 - 15 - e) << 23 | (man & 1023) << 13;
    }
  } else if (exp == 31) {
    // An all-ones exponent is infinity or NaN; its payload moves up intact.
    bits = sign | 0x7f800000u | man << 13;
  } else {
    bits = sign | (exp + 127 - 15) << 23 | man << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The exponent bias is 63, so 0x3F0000 becomes 1.0f.
float fp24_to_float(uint32_t v) {
  uint32_t sign = (v >> 23 & 1) << 31;
  uint32_t exp = (v >> 16) & 127;
  uint32_t man = v & 0xffff;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      int e = -1;
      do {
        ++e;
        man <<= 1;
      } while (!(man & 0x10000));
      bits = sign | uint32_t(127 - 63 - e) << 23 | (man & 0xffff) << 7;
    }
  } else if (exp == 127) {
    bits = sign | 0x7f800000u | man << 7;
  } else {
    bits = sign | (exp + 127 - 63) << 23 | man << 7;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Samples of the first pixel stay absolute. With spp 1 and 12 bits, 4000 followed by a stored 200
// gives (4200) & 4095 = 104.
void undo_horizontal_predictor(uint16_t* row, size_t count, uint32_t spp, uint32_t bits) {
  const uint32_t mask = bits >= 16 ? 0xffff : (1u << bits) - 1;
  for (size_t i = spp; i < count; ++i) row[i] = uint16_t((row[i] + row[i - spp]) & mask);
}

// Stage one adds bytes spp apart across all count × bytes_per_sample bytes. Stage two gathers byte
// b of sample k from plane b at row[b × count + k]. scratch must hold that many bytes.
void undo_float_predictor(uint8_t* row, size_t count, uint32_t spp, uint32_t bytes_per_sample, uint8_t* scratch) {
  const size_t total = count * bytes_per_sample;
  for (size_t i = spp; i < total; ++i) row[i] = uint8_t(row[i] + row[i - spp]);
  for (size_t k = 0; k < count; ++k)
    for (uint32_t b = 0; b < bytes_per_sample; ++b) scratch[k * bytes_per_sample + b] = row[b * count + k];
  std::memcpy(row, scratch, total);
}

}  // namespace pm
