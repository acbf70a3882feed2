// The colour description a DNG decoder read (raw/raw_image.h), turned into
// what the colour stage uses: the colour source and the profile tables.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "raw/raw_image.h"
#include "rawcolor/colour_stage.h"

namespace pm {

// The tags as read, for color_source_from_dng (which drops malformed ones);
// the baseline exposure carries its offset.
DngColorTags dng_color_tags(const RawColorData& c);
ColorSource dng_color_source(const RawColorData& c);

struct DngProfile {
  std::optional<ProfileTable> hue_sat_map1, hue_sat_map2;  // for calibration 1 and 2
  std::optional<ProfileTable> look_table;
  // ProfileToneCurve points (input, output), both 0–1; empty when absent or malformed.
  std::vector<std::array<double, 2>> tone_curve;
};

// Malformed tables (dimensions, counts, non-finite values) are left out one by one.
DngProfile dng_profile(const RawColorData& c);

// The tables for a render at `white`: two hue/saturation maps are mixed with
// the same calibration weight as the colour matrices.
ProfileTables profile_tables_at(const DngProfile& profile, const ColorSource& source, Xy white);

}  // namespace pm
