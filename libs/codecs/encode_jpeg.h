// The JPEG encoder: 8-bit grey or RGB in, a baseline JFIF file out. The
// picture is cut into horizontal strips, one restart interval each, which are
// transformed and entropy-coded in parallel with Huffman tables made for the
// picture; the bytes do not depend on how many threads ran.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/codec_error.h"
#include "codecs/jpeg_markers.h"

namespace pm::codecs {

enum class JpegChroma : uint8_t {
  full,  // 4:4:4
  half,  // 4:2:0, chroma averaged over 2 × 2 pixels
};

struct JpegEncodeOptions {
  int quality = 90;  // 1 … 100
  JpegChroma chroma = JpegChroma::full;
  // Off: the strips are coded one after the other on the calling thread.
  bool parallel = true;
};

// Interleaved 8-bit samples, row-major, top row first.
struct JpegPixels {
  std::span<const uint8_t> samples;
  uint32_t width = 0, height = 0;
  uint8_t channels = 3;  // 1 grey, 3 RGB
};

// Quality outside 1 … 100 is clamped (0 counts as 1). `segments` go after the
// JFIF header, in their order; when one of them is an APP0 it replaces that
// header.
CodecResult<std::vector<uint8_t>> encode_jpeg(const JpegPixels& pixels, const JpegEncodeOptions& options,
                                              std::span<const JpegSegment> segments, std::optional<double> ppi);

// The same with the metadata containers built from `metadata`.
CodecResult<std::vector<uint8_t>> encode_jpeg(const JpegPixels& pixels, const JpegEncodeOptions& options,
                                              const JpegMetadata& metadata);

// RGB triples without metadata, for callers that hold a plain RGB buffer; here
// a quality outside 1 … 100 is refused rather than clamped.
CodecResult<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                                              const JpegEncodeOptions& options = {});

}  // namespace pm::codecs
