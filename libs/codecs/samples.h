// Decoder output before conversion: interleaved 8-bit, 16-bit or float samples
// with 1–4 channels (grey, grey+alpha, RGB, RGBA) or CMYK.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/codec_error.h"
#include "codecs/decoded_image.h"

namespace pm::codecs {

struct Samples {
  uint32_t width = 0, height = 0;
  int channels = 3;
  int depth = 8;  // 8, 16 or 32 (float)
  bool has_alpha = false;
  bool cmyk = false;           // four channels of ink, 0 = no ink
  std::vector<uint8_t> u8;     // depth 8
  std::vector<uint16_t> u16;   // depth 16
  std::vector<float> f32;      // depth 32
};

// Refuses dimensions above the pixel limit, and buffers (the source samples of
// `bytes_per_pixel` plus the float planes) above the byte budget, before any allocation.
std::optional<CodecError> check_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                                     const DecodeOptions& options);
// Allocates the sample buffer after check_size passed.
void allocate(Samples& s);

// The container's own colour signalling, when it has one.
struct ContainerColour {
  ColourDescription description;
};

// Fills the pixel block, alpha and colour of `image` from the samples; the
// colour source is the ICC profile in image.icc, else `container`, else the EXIF
// colour space of image.exif, else sRGB. Also sets the orientation from EXIF
// when `exif_orientation` is set.
std::optional<CodecError> finish(Samples&& samples, DecodedImage& image, const std::optional<ContainerColour>& container,
                                 bool exif_orientation);

// EXIF helpers over the TIFF-structured bytes.
uint16_t exif_orientation(std::span<const uint8_t> exif);

}  // namespace pm::codecs
