// Raw-kind detection and decoding over the format table (raw/raw_format.h):
// bytes to the raw image record.
#pragma once

#include <cstdint>
#include <span>

#include "raw/raw_image.h"

namespace pm {

namespace tiff {
struct Tiff;
}

// Cheap detection from the file's first bytes and its TIFF structure.
RawKind detect_raw(std::span<const uint8_t> bytes);

// Detection plus the format's decoder; samples are not yet linearised. With
// `info_only` a decoder may leave the samples out.
RawResult<RawImage> decode_raw(std::span<const uint8_t> bytes, bool info_only = false);

// The format decoders of this library.
RawResult<RawImage> decode_dng(std::span<const uint8_t> bytes, const tiff::Tiff& file, bool info_only);
RawResult<RawImage> decode_cfa_tiff(std::span<const uint8_t> bytes, const tiff::Tiff& file, bool info_only);

// The shared completion of every decoder: record checks and the saturation fix-up.
RawStatus complete_raw(RawImage& raw, bool info_only);

}  // namespace pm
