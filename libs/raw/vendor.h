// The vendor raw decoders: one per raw kind, each from the whole file's bytes.
// With `info_only` a decoder fills geometry, levels and colour data and may
// leave the samples out.
#pragma once

#include <cstdint>
#include <span>

#include "raw/raw_image.h"

namespace pm {

RawResult<RawImage> decode_cr2(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_nef(std::span<const uint8_t> bytes, bool info_only);  // Nef and Nrw
RawResult<RawImage> decode_arw(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_orf(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_pef(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_raf(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_mrw(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_srw(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_erf(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_mef(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_rw2(std::span<const uint8_t> bytes, bool info_only);
RawResult<RawImage> decode_kodak(std::span<const uint8_t> bytes, bool info_only);

// Hands a vendor kind to its decoder; kinds without one in this build answer
// "{Kind} files are not decoded yet".
RawResult<RawImage> decode_vendor(RawKind kind, std::span<const uint8_t> bytes, bool info_only);

}  // namespace pm
