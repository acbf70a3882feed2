// The command line's picture file writers: 16-bit PNG and colour PFM.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/result.h"
#include "source/working_picture.h"

namespace pm::cli {

// Fills one row of `width` × channels 16-bit samples (row `y`, top first).
using PngRowFill = std::function<void(uint32_t y, uint16_t* samples)>;

// 16-bit RGB (3 channels) or RGBA (4) PNG tagged sRGB, written one row at a
// time as PNG stores them: the writer adds no picture-sized buffer.
Result<std::vector<uint8_t>> encode_png16(uint32_t width, uint32_t height, int channels, const PngRowFill& fill);

// 16-bit sRGB PNG of a working-space picture; out-of-gamut and over-range
// values are clipped.
Result<std::vector<uint8_t>> encode_png16_srgb(const WorkingPicture& picture);

// Little-endian colour PFM ("PF"), rows bottom to top as the format stores them.
std::vector<uint8_t> encode_pfm(const WorkingPicture& picture);

}  // namespace pm::cli
