// Test-only encoders of DNG codec tiles: 8-bit baseline JPEG and JPEG XL.
#pragma once

#include <cstdint>
#include <vector>

namespace pm::test {

// width × height × components (1 or 3) 8-bit samples; every component at full resolution.
std::vector<uint8_t> encode_jpeg_tile(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                                      uint32_t components, int quality);

#if defined(PM_HAVE_JXL_ENCODER)
// Lossless JPEG XL of 16-bit integer samples (`bits` significant) or 32-bit floats.
std::vector<uint8_t> encode_jxl_tile(const std::vector<uint16_t>& samples16, const std::vector<float>& samples32,
                                     uint32_t width, uint32_t height, uint32_t components, uint32_t bits);
#endif

}  // namespace pm::test
