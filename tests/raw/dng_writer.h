// Test-only DNG writer: small DNGs of every compression and layout the decoder
// reads, from known samples, so decoding can be checked bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/tiff.h"

namespace pm::test {

struct DngSpec {
  uint32_t width = 0, height = 0;
  uint32_t samples_per_pixel = 1;     // 1 with a pattern (CFA), or 3 (linear raw)
  std::vector<uint8_t> cfa = {0, 1, 1, 2};  // 2x2; empty for linear raw
  uint32_t bits = 16;
  bool is_float = false;
  uint32_t compression = 1;  // 1, 7, 8, 34892 (lossy JPEG, 8 bits) or 52546 (JPEG XL)
  int jpeg_quality = 92;
  uint32_t predictor = 1;    // 1, 2 (integer) or 3 (float)
  uint32_t ljpeg_components = 1;  // lossless JPEG frames of width / n × n components
  uint32_t rows_per_strip = 0;    // strips when tile_width is 0
  uint32_t tile_width = 0, tile_height = 0;
  tiff::ByteOrder order = tiff::ByteOrder::Little;
  std::vector<double> black;
  std::vector<double> white;
  std::vector<uint32_t> active_area;  // top, left, bottom, right
  std::vector<uint32_t> crop;         // origin x, y, size w, h
  std::vector<uint16_t> linearization;
  uint16_t orientation = 1;
  std::vector<uint8_t> opcodes1, opcodes2, opcodes3;  // OpcodeList1–3 tag bytes
  std::vector<tiff::WriteTag> raw_tags, ifd0_tags;     // further tags of the raw IFD and of IFD0
};

// `samples16` or `samples32` (for float) hold width × height × spp values.
std::vector<uint8_t> write_dng(const DngSpec& spec, const std::vector<uint16_t>& samples16,
                               const std::vector<float>& samples32 = {});

}  // namespace pm::test
