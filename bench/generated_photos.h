// Photos the benchmarks make at start instead of reading camera files: a
// landscape-like scene as a 24 MP raw with an embedded camera JPEG, or as a
// JPEG of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pm::bench {

constexpr uint32_t kRawWidth = 6016, kRawHeight = 4000;
constexpr uint32_t kPreviewWidth = 1616, kPreviewHeight = 1080;  // what such cameras embed

// The scene as a JPEG (quality 90).
std::vector<uint8_t> textured_jpeg(uint32_t width, uint32_t height);

// The scene as a 24 MP Samsung raw (12-bit packed rows) with a camera JPEG
// of kPreviewWidth × kPreviewHeight; made once.
const std::vector<uint8_t>& raw24();

// Where raw24()'s sensor data certainly lies: bytes that can be changed
// without breaking the file, each change giving other samples.
struct ByteRange {
  size_t at = 0, size = 0;
};
ByteRange raw24_sensor_bytes();

}  // namespace pm::bench
