// Sensor data in TIFF-based raws: finding the colour-filter IFD, reading its
// pattern, and decoding its strips or tiles (uncompressed, lossless JPEG,
// Deflate; integer or float; with the TIFF predictors).
#pragma once

#include <optional>
#include <span>

#include "raw/raw_image.h"

namespace pm {

namespace tiff {
struct Tiff;
struct Ifd;
}  // namespace tiff

// The largest IFD (sub-IFDs included) with PhotometricInterpretation 32803.
const tiff::Ifd* find_cfa_ifd(const tiff::Tiff& file);

// Whether the generic CFA path can read this IFD: uncompressed, one 8–16-bit
// sample per pixel, a usable pattern and data inside the file.
bool generic_cfa_readable(const tiff::Ifd& ifd, uint64_t file_length);

// The CFARepeatPatternDim/CFAPattern pair (mapped through CFAPlaneColor), or
// nothing when absent; an error for a pattern this program cannot use.
RawResult<std::optional<CfaPattern>> read_cfa_pattern(const tiff::Ifd& ifd);

// Decodes the IFD's image data into raw.samples16 or raw.samples32 and sets
// width, height, samples per pixel, bits and compression. Compressions outside
// `allowed` are refused by the caller before this is reached.
RawStatus decode_ifd_samples(std::span<const uint8_t> bytes, const tiff::Ifd& ifd, RawImage& raw);

}  // namespace pm
