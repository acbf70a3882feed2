// DNG camera-profile hue/saturation maps and look tables: per-colour hue
// shift, saturation scale and value scale over a hue × saturation × value grid.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "color/mat3.h"

namespace pm {

struct ProfileTable {
  uint32_t hue_divisions = 0, sat_divisions = 0, value_divisions = 1;
  bool srgb_encoding = false;  // the value axis is indexed by sRGB-encoded value
  // (hue shift in degrees, saturation scale, value scale); value outermost,
  // then hue, then saturation, as the DNG tag stores them.
  std::vector<Vec3> entries;
};

// The table from its DNG tag values (dimensions: hue, saturation, value
// divisions; data: three values per entry; encoding 1 = sRGB). Nothing when
// the dimensions are out of range or the data does not fit them.
std::optional<ProfileTable> profile_table_from_dng(const std::vector<uint32_t>& dimensions,
                                                   const std::vector<double>& data, uint32_t encoding);

Vec3 apply_profile_table(const ProfileTable& table, const Vec3& rgb);

// The two calibrations' tables mixed with weight g on the first (as the
// colour matrices are); the first alone when their grids differ.
ProfileTable blend_profile_tables(const ProfileTable& first, const ProfileTable& second, double g);

}  // namespace pm
