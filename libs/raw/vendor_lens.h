// The lens tables some cameras keep in their maker notes, fitted into the DNG
// opcodes (WarpRectilinear, FixVignetteRadial) that the embedded lens record is
// made from. A table that breaks a rule or does not fit well gives no opcode.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "raw/raw_image.h"
#include "tiff/tiff.h"

namespace pm {

// Fujifilm: distortion (tag 0xF00B) and vignetting (0xF010) of the RAF raw IFD,
// for the listed camera models only; up to two opcodes for opcode list 3.
OpcodeList fuji_lens_opcodes(std::string_view model, const tiff::Ifd& raw_ifd, uint32_t width, uint32_t height);
// The same from the tables' values (empty spans: no table).
OpcodeList fuji_lens_opcodes(std::string_view model, std::span<const double> distortion,
                             std::span<const double> vignetting, uint32_t width, uint32_t height);

// The two vendor tables' limits: odd counts from 7 to 81 values.
inline constexpr size_t kFujiLensTableMin = 7, kFujiLensTableMax = 82;

}  // namespace pm
