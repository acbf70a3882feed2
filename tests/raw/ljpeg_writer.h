// Test-only lossless JPEG encoder: a plain, independent reading of T.81
// process 14, used to make streams with every predictor, restart intervals and
// subsampled components.
#pragma once

#include <cstdint>
#include <vector>

namespace pm::test {

struct LjpegSpec {
  uint32_t width = 0, height = 0;  // in samples of the largest component
  uint32_t precision = 16;
  uint32_t predictor = 1;
  uint32_t restart_interval = 0;
  uint32_t point_transform = 0;
  std::vector<uint8_t> h = {1}, v = {1};  // per component
};

// `samples` in the decoder's layout: interleaved pixels, or MCUs for subsampled frames.
// Samples are the values before the point transform's shift.
std::vector<uint8_t> encode_lossless_jpeg(const LjpegSpec& spec, const std::vector<uint16_t>& samples);

}  // namespace pm::test
