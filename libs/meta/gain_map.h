// The gain map of an HDR JPEG: the second image the multi-picture index
// lists, carrying the hdrgm XMP values that turn the SDR base into HDR.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace pm::meta {

struct GainMap {
  uint64_t offset = 0, size = 0;  // the gain-map JPEG inside the file
  std::string version;
  bool base_is_hdr = false;
  uint32_t channels = 1;  // 1, or 3 when the values come as per-channel lists
  // Per channel (a single-channel map repeats its value); log2 units as stored.
  std::array<double, 3> min{0, 0, 0}, max{0, 0, 0}, gamma{1, 1, 1};
  std::array<double, 3> offset_sdr{1.0 / 64, 1.0 / 64, 1.0 / 64}, offset_hdr{1.0 / 64, 1.0 / 64, 1.0 / 64};
  double capacity_min = 0, capacity_max = 0;
};

// Finds the gain map of a JPEG: the first image after the primary one in its
// multi-picture index whose XMP has hdrgm values. Errors say what is missing.
Result<GainMap> read_gain_map(std::span<const uint8_t> jpeg);

}  // namespace pm::meta
