// Bit unpackers for uncompressed raw strips and tiles, float widening, and the
// TIFF predictors. Bytes beyond the end of the data read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pm {

enum class PackLayout {
  Words16Little,  // 16-bit little-endian words (8-bit data: one byte per sample)
  Words16Big,     // 16-bit big-endian words (8-bit data: one byte per sample)
  PackedLowFirst,   // bits taken from the low end of successive bytes
  PackedHighFirst,  // bits taken from the high end of successive bytes
  Packed32,         // little-endian 32-bit words, each filled from its high bits
};

// Bytes of one row of `samples` samples of `bits` bits.
uint64_t packed_row_bytes(PackLayout layout, uint64_t samples, uint32_t bits);

// Unpacks `rows` rows of `samples` samples; row r starts at data + r × row_bytes
// and lands at out + r × out_stride.
void unpack_rows(std::span<const uint8_t> data, PackLayout layout, uint32_t bits, uint32_t samples, uint32_t rows,
                 uint64_t row_bytes, uint16_t* out, size_t out_stride);

// IEEE half and the 24-bit float (sign, 7-bit exponent, 16-bit mantissa) to float.
float half_to_float(uint16_t h);
float fp24_to_float(uint32_t v);

// Undoes horizontal differencing (TIFF predictor 2) on one row of `count`
// samples with `spp` samples per pixel, modulo 2^bits.
void undo_horizontal_predictor(uint16_t* row, size_t count, uint32_t spp, uint32_t bits);

// Undoes the floating-point predictor (TIFF predictor 3) on one row of `count`
// samples of `bytes_per_sample` bytes: byte differencing, then byte planes
// (most significant first) back into big-endian samples.
void undo_float_predictor(uint8_t* row, size_t count, uint32_t spp, uint32_t bytes_per_sample, uint8_t* scratch);

}  // namespace pm
