/*
 * Writes each finished pixel, given as three sRGB-encoded output-space values, into a
 * RenderedImage of the requested format. The constructor allocates the pixel vector once and keeps
 * a raw pointer to it. Integer formats clamp each value to 0 … 1 and go through a re-encode table
 * when the output space's transfer is not sRGB, while float formats are decoded to linear. finish
 * hands over the image.
 */
#include "pipeline/store.h"

#include <algorithm>
#include <cmath>

#include "pipeline/output_space.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {

OutputStore::OutputStore(PixelFormat format, OutputSpace space, float peak, uint32_t width, uint32_t height)
    : peak_(peak) {
  image_.width = width;
  image_.height = height;
  image_.format = format;
  image_.space = space;
  const size_t n = size_t(width) * height;
  const OutputSpaceInfo& info = output_space_info(space);
  // The table maps sRGB encoding to the space's own transfer through linear light; entry 4097
  // repeats entry 4096 so that interpolation at exactly 1 can read one entry further.
  reencode_ = info.transfer != Transfer::srgb;
  if (reencode_) {
    reencode_table_.resize(4098);
    for (int i = 0; i <= 4096; ++i)
      reencode_table_[size_t(i)] = float(encode_transfer(info, srgb_decode(i / 4096.0)));
    reencode_table_[4097] = reencode_table_[4096];
  }
  // Each format sets exactly one of the three pointers, and put writes only through that pointer.
  switch (format) {
    case PixelFormat::rgba8:
      image_.pixels = std::vector<uint8_t>(n * 4);
      bytes_ = std::get<0>(image_.pixels).data();
      break;
    case PixelFormat::rgb16:
      image_.pixels = std::vector<uint16_t>(n * 3);
      words_ = std::get<1>(image_.pixels).data();
      break;
    case PixelFormat::floatHdr:
    case PixelFormat::floatSdr:
      image_.pixels = std::vector<float>(n * 3);
      floats_ = std::get<2>(image_.pixels).data();
      break;
  }
}

float OutputStore::to_output(float e) const {
  e = e > 0 ? std::min(e, 1.0f) : 0.0f;  // NaN too
  if (!reencode_) return e;
  const float f = e * 4096.0f;
  const int i = int(f);
  // At e = 1, f is 4096, so entries 4096 and 4097 are read; the padding entry makes this give the
  // last value.
  return reencode_table_[size_t(i)] + (reencode_table_[size_t(i) + 1] - reencode_table_[size_t(i)]) * (f - float(i));
}

void OutputStore::put(size_t index, const float* e) {
  switch (image_.format) {
    case PixelFormat::rgba8: {
      uint8_t* d = bytes_ + index * 4;
      // Adding 0.5 rounds to the nearest level, so 0.5 becomes 128; alpha is always opaque.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(to_output(e[c]) * 255.0f + 0.5f);
      d[3] = 255;
      break;
    }
    case PixelFormat::rgb16: {
      uint16_t* d = words_ + index * 3;
      for (int c = 0; c < 3; ++c) d[c] = uint16_t(to_output(e[c]) * 65535.0f + 0.5f);
      break;
    }
    case PixelFormat::floatHdr: {
      float* d = floats_ + index * 3;
      for (int c = 0; c < 3; ++c) {
        // HDR floats are not capped at 1 before decoding, so encoded values above 1 keep their HDR
        // range up to the peak; float formats skip the re-encode table and stay linear.
        const float v = float(srgb_decode(e[c]));
        d[c] = v > 0 ? std::min(v, peak_) : 0.0f;
      }
      break;
    }
    case PixelFormat::floatSdr: {
      float* d = floats_ + index * 3;
      for (int c = 0; c < 3; ++c) d[c] = float(srgb_decode(e[c] > 0 ? std::min(e[c], 1.0f) : 0.0f));
      break;
    }
  }
}

// Moves the image out, so the store is spent once finish has been called.
RenderedImage OutputStore::finish() && { return std::move(image_); }

}  // namespace pm::pipeline
