// Edits made by pointing at the rendered photo: the targeted adjustment, point
// colour samples and the automatic black-and-white mix. They read a preview:
// a float picture of sRGB-encoded values as the photo is shown.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "color/rgb_image.h"
#include "develop/settings.h"
#include "pipeline/oklab.h"

namespace pm::pipeline {

// The mean colour of the 3 × 3 pixels around normalised image coordinates (x, y).
Result<Rgb> sample_preview(const RgbImage& preview, double x, double y);

struct TargetedChange {
  std::string label;  // "Tone Curve", "Color Mixer" or "B&W Mix"
  Json changed;       // control id → its new value (a point curve: its points)
};

// target: "curve", "hue", "sat" or "lum"; channel (curves): "parametric",
// "master", "red", "green" or "blue". `sample` is sRGB-encoded.
Result<TargetedChange> targeted_adjustment(develop::DevelopSettings& s, std::string_view target,
                                           std::string_view channel, double delta, const Rgb& sample);

// A new point colour entry at an sRGB-encoded sample (Oklab L, C, hue in degrees).
develop::PointColor point_colour_of(const Rgb& sample);

// B&W mix weights (−100..100) that keep the tonal separation of the photo's
// colours: each band present in the picture is lightened or darkened by how
// far its colours' lightness lies from the picture's mean.
std::array<double, 8> auto_bw_mix(const RgbImage& preview);

}  // namespace pm::pipeline
