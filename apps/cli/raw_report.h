// The raw record as the command line shows it, and the sensor dump.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "raw/raw_image.h"

namespace pm::cli {

// kind, make, model, dimensions, CFA, active area, crop, levels, as-shot data,
// compression and bits.
Json raw_json(const RawImage& raw);

// The stored samples over the full sensor area as binary 16-bit big-endian
// PGM (one sample per pixel) or PPM (three); float raws and other layouts are
// refused.
Result<std::vector<uint8_t>> raw_pnm(const RawImage& raw);

}  // namespace pm::cli
