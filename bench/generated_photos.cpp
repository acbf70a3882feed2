#include "generated_photos.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "codecs/encode_jpeg.h"
#include "vendor_writers.h"

namespace pm::bench {
namespace {

// Light that varies as a landscape's does: a sky, gradients, blocks and noise.
float scene_light(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::mt19937& rng) {
  std::normal_distribution<float> noise(0.0f, 0.01f);
  float v = y < h / 3 ? 0.8f : 0.05f + 0.5f * float(x) / float(w) * float(y) / float(h) + ((x * 30 / w + y * 20 / h) % 2) * 0.08f;
  return std::clamp(v + noise(rng), 0.0f, 1.0f);
}

constexpr size_t kPackedSensorBytes = size_t(kRawWidth) * kRawHeight * 12 / 8;

}  // namespace

std::vector<uint8_t> textured_jpeg(uint32_t w, uint32_t h) {
  std::mt19937 rng(7);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float v = scene_light(x, y, w, h, rng);
      uint8_t* px = &rgb[(size_t(y) * w + x) * 3];
      px[0] = uint8_t(255 * v * 0.9f), px[1] = uint8_t(255 * v), px[2] = uint8_t(255 * std::min(1.0f, v * 1.1f));
    }
  codecs::JpegEncodeOptions options;
  options.quality = 90;
  auto jpeg = codecs::encode_jpeg(rgb, w, h, options);
  if (!jpeg) std::abort();
  return std::move(jpeg.value());
}

const std::vector<uint8_t>& raw24() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(11);
    std::vector<uint16_t> mosaic(size_t(kRawWidth) * kRawHeight);
    for (uint32_t y = 0; y < kRawHeight; ++y)
      for (uint32_t x = 0; x < kRawWidth; ++x)
        mosaic[size_t(y) * kRawWidth + x] = uint16_t(4000 * scene_light(x, y, kRawWidth, kRawHeight, rng));
    return test::write_plain_cfa({"SAMSUNG", "NX300", kRawWidth, kRawHeight, 12, 1, true, true}, mosaic,
                                 {textured_jpeg(kPreviewWidth, kPreviewHeight), kPreviewWidth, kPreviewHeight});
  }();
  return bytes;
}

// The sensor data is one run of bytes longer than half the file, so wherever
// the writer puts it, it covers the middle of the file; the range is the
// middle kilobyte.
ByteRange raw24_sensor_bytes() {
  const size_t size = raw24().size();
  if (kPackedSensorBytes <= size / 2 + 1024) std::abort();
  return {size / 2 - 512, 1024};
}

}  // namespace pm::bench
