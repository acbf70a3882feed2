// The final store of the chain: sRGB-encoded output-space values into the
// requested pixel format, re-encoded to the output space's transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/render_types.h"

namespace pm::pipeline {

class OutputStore {
 public:
  OutputStore(PixelFormat format, OutputSpace space, float peak, uint32_t width, uint32_t height);
  // Pixel `index` (row-major) from three sRGB-encoded values.
  void put(size_t index, const float* encoded);
  RenderedImage finish() &&;

 private:
  RenderedImage image_;
  float peak_;
  bool reencode_;
  std::vector<float> reencode_table_;  // sRGB-encoded → output-encoded, 4,097 entries
  uint8_t* bytes_ = nullptr;
  uint16_t* words_ = nullptr;
  float* floats_ = nullptr;

  float to_output(float e) const;
};

}  // namespace pm::pipeline
