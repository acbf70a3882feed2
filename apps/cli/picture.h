// The command line's decoded picture: linear float RGB in the working space
// (Rec.2020 primaries, D65 white), upright, and how it was produced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "raw/develop.h"
#include "raw/raw_image.h"

namespace pm::cli {

struct WorkingPicture {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;    // width × height RGB triples, top row first
  std::vector<float> alpha;  // empty, or one value per pixel
};

// Any supported image or raw file to the upright working-space picture. Raw
// files go through demosaicing and the raw colour stage at the as-shot white.
// `file_name` only serves the camera lookups that depend on the extension.
Result<WorkingPicture> decode_picture(std::span<const uint8_t> bytes, const std::string& file_name);

// The camera's framing: a picture developed over the whole active area is cut
// to the raw's default crop; any other picture comes back as it is.
CameraRgb default_crop(CameraRgb rgb, const RawImage& raw);

// Turns a stored-orientation picture upright (EXIF orientation 1–8; others
// read as 1).
WorkingPicture upright(const WorkingPicture& stored, uint16_t orientation);

// 16-bit sRGB PNG (libpng); out-of-gamut and over-range values are clipped.
Result<std::vector<uint8_t>> encode_png16_srgb(const WorkingPicture& picture);
// Little-endian colour PFM ("PF"), rows bottom to top as the format stores them.
std::vector<uint8_t> encode_pfm(const WorkingPicture& picture);

}  // namespace pm::cli
