// Our own lossless JPEG decoder (ITU-T T.81 process 14): all predictors,
// restart intervals, interleaved and subsampled components. Used by the DNG,
// CR2 and Kodak decoders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raw/raw_image.h"

namespace pm {

struct LjpegComponent {
  uint8_t id = 0;
  uint8_t h = 1, v = 1;  // sampling factors
  uint8_t table = 0;     // Huffman table chosen by the scan
};

struct LjpegHeader {
  uint32_t precision = 0;
  uint32_t width = 0, height = 0;  // of the frame, in samples of the largest component
  uint32_t components = 0;
  LjpegComponent component[4];
  uint32_t predictor = 0;
  uint32_t point_transform = 0;
  uint32_t restart_interval = 0;
  bool subsampled() const;
  // Samples the frame decodes to (all components, per the MCU layout).
  uint64_t sample_count() const;
};

struct LjpegFrame {
  LjpegHeader header;
  // Non-subsampled frames: rows of width × components samples, components
  // interleaved per pixel. Subsampled frames: MCUs in raster order, each MCU
  // holding every component's h × v samples (component by component, row-major).
  std::vector<uint16_t> samples;
};

// Reads the markers up to the first scan, without decoding entropy data.
RawResult<LjpegHeader> read_lossless_jpeg_header(std::span<const uint8_t> bytes);

// Decodes the first scan. `max_samples` bounds the frame before any memory is reserved.
RawResult<LjpegFrame> decode_lossless_jpeg(std::span<const uint8_t> bytes, uint64_t max_samples);

}  // namespace pm
