// The decoded-image record every standard decoder produces, and the cheap
// image-info record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/colour.h"
#include "codecs/image_kind.h"

namespace pm::codecs {

struct DecodeOptions {
  uint64_t max_pixels = uint64_t{1} << 30;
  // Bytes all buffers of one decode may take together (samples, float planes):
  // 2^30 float pixels alone would need 16 GiB, more than the page can address.
  uint64_t max_bytes = uint64_t{3} << 30;
  std::optional<uint32_t> target_width, target_height;
  // The record's flags, metadata and colour description without its pixels
  // (width and height set, no samples), where the format allows it without
  // decoding: GIF and BMP. Other formats decode as usual.
  bool describe_only = false;
};

struct DecodedImage {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;  // width × height RGB triples, row-major, top row first, stored orientation
  ColourDescription colour;
  std::vector<float> alpha;  // empty, or one value per pixel in 0–1
  std::optional<std::vector<uint8_t>> exif;  // TIFF-structured bytes after the EXIF marker
  std::optional<std::vector<uint8_t>> xmp;
  std::optional<std::vector<uint8_t>> icc;
  uint32_t full_width = 0, full_height = 0;  // before any reduced-size decode
  uint16_t orientation = 1;
  bool source_float = false;
  bool source_alpha = false;
  bool source_grey = false;
  bool source_palette = false;
  ImageKind kind = ImageKind::None;
  uint8_t bit_depth = 8;
};

struct ImageInfo {
  uint32_t width = 0, height = 0;
  uint16_t orientation = 1;
};

}  // namespace pm::codecs
