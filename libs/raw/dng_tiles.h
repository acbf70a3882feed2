// DNG strips and tiles coded by an image codec: lossy JPEG (8-bit baseline,
// through libjpeg) and JPEG XL (through libjxl's decoder).
#pragma once

#include <cstdint>
#include <span>

#include "raw/raw_image.h"

namespace pm {

namespace tiff {
struct Chunk;
}  // namespace tiff

// The samples of one codec-coded chunk, row-major and interleaved.
struct CodecTile {
  uint32_t width = 0, height = 0, components = 0;
  std::vector<uint16_t> samples16;
  std::vector<float> samples32;
};

// Each refuses a picture whose area exceeds `max_pixels` before decoding it.
RawResult<CodecTile> decode_lossy_jpeg_tile(std::span<const uint8_t> data, uint64_t max_pixels);
RawResult<CodecTile> decode_jxl_tile(std::span<const uint8_t> data, uint64_t max_pixels, bool want_float);

// Decodes the chunk with the codec `compression` names (34892 or 52546) and
// copies the part the chunk covers into raw.samples16 / raw.samples32.
// `chunk_width` × `chunk_rows` is the stored chunk size (the tile, or a strip).
RawStatus decode_codec_chunk(std::span<const uint8_t> data, uint32_t compression, uint32_t chunk_width,
                             uint32_t chunk_rows, const tiff::Chunk& chunk, RawImage& raw);

}  // namespace pm
