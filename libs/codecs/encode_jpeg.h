// A baseline JPEG encoder over libjpeg: 8-bit RGB in, JFIF bytes out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/codec_error.h"

namespace pm::codecs {

struct JpegEncodeOptions {
  int quality = 90;  // 1 … 100
};

// `rgb` holds width × height RGB triples, row-major, top row first.
CodecResult<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                                              const JpegEncodeOptions& options = {});

}  // namespace pm::codecs
